/* A stand-in host for the doctor's test under Wine. It starts a copy of
 * itself that lingers for five minutes, answers the doctor's ping and hello
 * as the host would, and ends with its input. The doctor must leave no
 * lingering copy behind. */
#include <windows.h>

#include <stdio.h>
#include <string.h>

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

int main(int argc, char **argv)
{
    if (argc > 1 && strcmp(argv[1], "linger") == 0) {
        Sleep(300000);
        return 0;
    }
    char self[MAX_PATH];
    char command[MAX_PATH + 16];
    GetModuleFileNameA(NULL, self, MAX_PATH);
    snprintf(command, sizeof command, "\"%s\" linger", self);
    STARTUPINFOA startup = {sizeof startup};
    PROCESS_INFORMATION child;
    if (!CreateProcessA(NULL, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &child)) {
        return 2;
    }
    CloseHandle(child.hThread);
    CloseHandle(child.hProcess);

    const HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    const HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    static const char *const answers[] = {
        "{\"id\":\"doctor-1\",\"ok\":true,\"result\":{}}",
        "{\"id\":\"doctor-2\",\"ok\":true,\"result\":{\"version\":\"lingering\"}}",
    };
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
