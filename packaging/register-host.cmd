@echo off
rem Registers the Ostrel Browser Tunnel host with the browsers of the current
rem user, or with /unregister removes it again. Each browser finds the host's
rem manifest through the default value of a key under HKEY_CURRENT_USER.
setlocal
set "HOST_NAME=org.ostrel.browser_tunnel"
set "HERE=%~dp0"

if "%~1"=="" goto register
if /i "%~1"=="/register" goto register
if /i "%~1"=="--register" goto register
if /i "%~1"=="/unregister" goto unregister
if /i "%~1"=="--unregister" goto unregister
echo %~nx0: unknown option %~1 1>&2
echo usage: %~nx0 [/register ^| /unregister] 1>&2
exit /b 2

:register
if not exist "%HERE%ostrel-browser-tunnel-host.exe" goto notinstalled
if not exist "%HERE%%HOST_NAME%.chromium.json" goto notinstalled
if not exist "%HERE%%HOST_NAME%.firefox.json" goto notinstalled
rem "if errorlevel" on a line of its own: some cmd implementations run the
rem right side of "||" after a redirected command even when it succeeded.
for %%B in (Google\Chrome Microsoft\Edge Chromium) do (
    reg add "HKCU\Software\%%B\NativeMessagingHosts\%HOST_NAME%" /ve /t REG_SZ /d "%HERE%%HOST_NAME%.chromium.json" /f >nul
    if errorlevel 1 exit /b 1
    echo wrote HKCU\Software\%%B\NativeMessagingHosts\%HOST_NAME%
)
reg add "HKCU\Software\Mozilla\NativeMessagingHosts\%HOST_NAME%" /ve /t REG_SZ /d "%HERE%%HOST_NAME%.firefox.json" /f >nul
if errorlevel 1 exit /b 1
echo wrote HKCU\Software\Mozilla\NativeMessagingHosts\%HOST_NAME%
exit /b 0

:unregister
for %%B in (Google\Chrome Microsoft\Edge Chromium Mozilla) do (
    reg query "HKCU\Software\%%B\NativeMessagingHosts\%HOST_NAME%" >nul 2>&1
    if not errorlevel 1 (
        reg delete "HKCU\Software\%%B\NativeMessagingHosts\%HOST_NAME%" /f >nul
        echo removed HKCU\Software\%%B\NativeMessagingHosts\%HOST_NAME%
    )
)
exit /b 0

:notinstalled
echo %~nx0: the host is not installed beside this script 1>&2
exit /b 1
