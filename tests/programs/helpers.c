/* What a compiler calls behind a plain C program's back: 64-bit division
 * (a helper routine on i386) and a stack frame larger than a page (probed
 * on Windows unless vantu-cc turns probing off). Returns 46 when both work. */
int main(int argc, char** argv)
{
    volatile unsigned long long dividend = 1000000000000ull * (unsigned)argc;
    volatile unsigned long long divisor = 1000000000ull;
    volatile char frame[3 * 4096];
    (void)argv;
    frame[0] = 1;
    frame[sizeof frame - 1] = 2;
    if (dividend / divisor != 1000 || dividend % 7 != 1000000000000ull % 7)
        return 1;
    return frame[0] + frame[sizeof frame - 1] == 3 ? 46 : 2;
}
