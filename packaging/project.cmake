# The project's version and the names peers rely on, defined here only:
# CMakeLists.txt includes this file, configures them into
# src/ostrel_names.h.in for the C++ code and into the scripts, manifests and
# installer sources, and the project's own scripts read them through
# packaging/print-project.cmake. They are not settings.
set(OSTREL_VERSION 1.0.0)
set(OSTREL_NATIVE_HOST_NAME "org.ostrel.browser_tunnel")
set(OSTREL_ENDPOINT_NAME "Ostrel.BrowserTunnel.v1")
# The Windows installers' identities: one per scope, for ever.
set(OSTREL_MSI_UPGRADE_CODE_PER_MACHINE "2B87D141-7AC8-4A80-AFFF-7A7742DAD19C")
set(OSTREL_MSI_UPGRADE_CODE_PER_USER "AD1892B3-A042-4A17-BE2F-09FF2A7138D3")
