/* Writes debug-log lines that hold terminal control sequences, one a line,
 * then exits with 0. Built for i386 and x86-64 with clang and no C runtime;
 * the entry is programEntry. */
typedef unsigned short WCHAR;

__declspec(dllimport) long __stdcall vantuDebugLog(const WCHAR* text, unsigned long long value1,
                                                   unsigned long long value2);

int __stdcall programEntry(void* a, void* b, void* c, int d)
{
    (void)a, (void)b, (void)c, (void)d;
    vantuDebugLog(L"osc0 \x1b]0;forged title\x07 after", 0, 0); /* sets the terminal's title */
    vantuDebugLog(L"osc52 \x1b]52;c;Zm9yZ2Vk\x07 after", 0, 0); /* writes the clipboard */
    vantuDebugLog(L"honest line\rvantu: forged line", 0, 0);    /* overwrites the line */
    vantuDebugLog(L"sgr8 \x1b[8m hidden", 0, 0);                /* hides what follows */
    vantuDebugLog(L"c1 \x9b"
                  L"31m red",
                  0, 0);                                    /* CSI as one C1 character */
    vantuDebugLog(L"split\nvantu: forged\tline\x7f", 0, 0); /* a line break, a tab, DEL */
    return 0;
}
