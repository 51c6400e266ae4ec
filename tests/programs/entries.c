/* One program per entry kind (ENTRY: WWINMAIN, WINMAIN, WMAIN or MAIN),
 * built with vantu-cc and no header of any SDK. It checks what the
 * start-up handed its entry and returns RESULT when everything is as the
 * system says, or the number of the first check that failed. */
#include <stddef.h>

#define WWINMAIN 1
#define WINMAIN 2
#define WMAIN 3
#define MAIN 4

#ifndef RESULT
#error RESULT: the exit code when every check passes
#endif

#if defined(__i386__)
#define WINAPI __attribute__((stdcall))
#else
#define WINAPI
#endif

#define SW_SHOWDEFAULT 10

#if ENTRY == WWINMAIN || ENTRY == WINMAIN
/* The instance is the program's own image: it starts with "MZ". */
static int isImage(const void* instance)
{
    const unsigned char* bytes = (const unsigned char*)instance;
    return bytes != NULL && bytes[0] == 'M' && bytes[1] == 'Z';
}
#endif

/* The system's command line is msvcrt's, "exe": the program name alone,
 * so WinMain's command line (the part after the name) is empty. */
#if ENTRY == WWINMAIN
int WINAPI wWinMain(void* instance, void* previousInstance, wchar_t* commandLine, int showCommand)
{
    if (!isImage(instance))
        return 1;
    if (previousInstance != NULL)
        return 2;
    if (commandLine == NULL || commandLine[0] != 0)
        return 3;
    if (showCommand != SW_SHOWDEFAULT)
        return 4;
    return RESULT;
}
#elif ENTRY == WINMAIN
int WINAPI WinMain(void* instance, void* previousInstance, char* commandLine, int showCommand)
{
    if (!isImage(instance))
        return 1;
    if (previousInstance != NULL)
        return 2;
    if (commandLine == NULL || commandLine[0] != 0)
        return 3;
    if (showCommand != SW_SHOWDEFAULT)
        return 4;
    return RESULT;
}
#elif ENTRY == WMAIN
static int isWideExe(const wchar_t* s) { return s[0] == L'e' && s[1] == L'x' && s[2] == L'e' && s[3] == 0; }

int wmain(int argc, wchar_t** argv, wchar_t** envp)
{
    if (argc != 1)
        return 1;
    if (!isWideExe(argv[0]))
        return 2;
    if (argv[1] != NULL)
        return 3;
    if (envp == NULL || envp[0] != NULL)
        return 4;
    return RESULT;
}
#elif ENTRY == MAIN
static int isExe(const char* s) { return s[0] == 'e' && s[1] == 'x' && s[2] == 'e' && s[3] == 0; }

int main(int argc, char** argv, char** envp)
{
    if (argc != 1)
        return 1;
    if (!isExe(argv[0]))
        return 2;
    if (argv[1] != NULL)
        return 3;
    if (envp == NULL || envp[0] != NULL)
        return 4;
    return RESULT;
}
#else
#error ENTRY: WWINMAIN, WINMAIN, WMAIN or MAIN
#endif
