/* The stock C runtime's output functions that msvcrt lacks, through the
 * compatibility module: each line reaches the debug log whole, in the
 * order written, whichever function wrote its parts. */
#include <stdio.h>
#include <wchar.h>

int main(void)
{
    puts("puts writes a line");
    putchar('p');
    putchar('\n');
    /* Not a constant: gcc writes fputs of a constant as fwrite, which is
       msvcrt's logging stub. */
    const char* volatile text = "fputs to stderr";
    fputs(text, stderr);
    fputc('\n', stderr);
    fflush(stdout);
    printf("a number: %d, no string: [%s]\n", 42, "lost");
    wprintf(L"wide %d %x %ls %hs %c\n", -7, 255u, L"text", "narrow", L'w');
    fputws(L"fputws", stdout);
    fputwc(L'!', stdout);
    fputwc(L'\n', stdout);
    return 0;
}
