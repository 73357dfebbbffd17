/* A stand-in host for the doctor's test under Wine. It answers the doctor's
 * ping and hello as the host would, with a hello "version" that tells how it
 * was started: the program that started it, each argument, and the name of
 * its standard input where that is a named pipe, joined by "|". Built under
 * a name beginning with "lingering", it first starts a copy of itself that
 * lingers for five minutes, which the doctor must not leave behind. It ends
 * with its input. */
#include <windows.h>

#include <shellapi.h>
#include <stdio.h>
#include <string.h>
#include <tlhelp32.h>

static int readAll(HANDLE in, void *data, DWORD size)
{
    char *at = data;
    while (size > 0) {
        DWORD got = 0;
        if (!ReadFile(in, at, size, &got, NULL) || got == 0) {
            return 0;
        }
        at += got;
        size -= got;
    }
    return 1;
}

static void answer(HANDLE out, const char *body)
{
    const DWORD length = (DWORD)strlen(body);
    DWORD written = 0;
    WriteFile(out, &length, 4, &written, NULL);
    WriteFile(out, body, length, &written, NULL);
}

/* Appends `text` (UTF-16) to `json` as UTF-8, escaped for a JSON string. */
static void appendEscaped(char *json, size_t size, const wchar_t *text)
{
    char utf8[4096];
    if (!WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8, sizeof utf8, NULL, NULL)) {
        strcpy(utf8, "?");
    }
    size_t at = strlen(json);
    for (const char *c = utf8; *c && at + 3 < size; ++c) {
        if (*c == '"' || *c == '\\') {
            json[at++] = '\\';
        }
        json[at++] = *c;
    }
    json[at] = '\0';
}

/* The image name of the process that started this one. */
static void parentName(wchar_t *name, size_t size)
{
    wcscpy(name, L"?");
    const DWORD self = GetCurrentProcessId();
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W entry = {sizeof entry};
    DWORD parent = 0;
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (entry.th32ProcessID == self) {
            parent = entry.th32ParentProcessID;
        }
    }
    for (BOOL more = Process32FirstW(snapshot, &entry); more;
         more = Process32NextW(snapshot, &entry)) {
        if (parent != 0 && entry.th32ProcessID == parent) {
            wcsncpy(name, entry.szExeFile, size - 1);
            name[size - 1] = L'\0';
        }
    }
    CloseHandle(snapshot);
}

int main(void)
{
    int argc = 0;
    wchar_t **argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    if (argc > 1 && wcscmp(argv[1], L"linger") == 0) {
        Sleep(300000);
        return 0;
    }
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(NULL, self, MAX_PATH);
    const wchar_t *base = wcsrchr(self, L'\\') ? wcsrchr(self, L'\\') + 1 : self;
    if (wcsncmp(base, L"lingering", 9) == 0) {
        wchar_t command[MAX_PATH + 16];
        swprintf(command, MAX_PATH + 16, L"\"%ls\" linger", self);
        STARTUPINFOW startup = {sizeof startup};
        PROCESS_INFORMATION child;
        if (!CreateProcessW(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) {
            return 2;
        }
        CloseHandle(child.hThread);
        CloseHandle(child.hProcess);
    }

    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    static char hello[16384];
    strcpy(hello, "{\"id\":\"doctor-2\",\"ok\":true,\"result\":{\"version\":\"");
    wchar_t parent[MAX_PATH];
    parentName(parent, MAX_PATH);
    appendEscaped(hello, sizeof hello, parent);
    for (int i = 1; i < argc; ++i) {
        strcat(hello, "|");
        appendEscaped(hello, sizeof hello, argv[i]);
    }
    struct
    {
        FILE_NAME_INFO info;
        wchar_t rest[MAX_PATH];
    } input;
    if (GetFileType(in) == FILE_TYPE_PIPE
        && GetFileInformationByHandleEx(in, FileNameInfo, &input, sizeof input)) {
        input.info.FileName[input.info.FileNameLength / sizeof(wchar_t)] = L'\0';
        strcat(hello, "|stdin=");
        appendEscaped(hello, sizeof hello, input.info.FileName);
    }
    strcat(hello, "\"}}");

    const char *const answers[] = {"{\"id\":\"doctor-1\",\"ok\":true,\"result\":{}}", hello};
    static char body[1048576];
    for (int i = 0; i < 2; ++i) {
        DWORD length = 0;
        if (!readAll(in, &length, 4) || length > sizeof body || !readAll(in, body, length)) {
            return 0;
        }
        answer(out, answers[i]);
    }
    char rest;
    while (readAll(in, &rest, 1)) {
    }
    return 0;
}
