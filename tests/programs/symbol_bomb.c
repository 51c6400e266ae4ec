/* A program with one function whose C++ name demangles to about 1.1 GB:
 * f(A<A<...A<int, int>...>>) nested 27 deep, each level naming the one
 * inside it twice, the second time by back-reference (S0_, S1_, ...), so
 * the readable name doubles per level while the mangled one is 192 bytes.
 * Built with stock mingw-w64, which keeps the name in the image's COFF
 * symbol table. BEHAVIOUR CRASH faults inside that function, so the crash
 * report names it; EXIT calls an import from it and exits with 7, so a
 * traced run names it as the caller. */
#define CRASH 1
#define EXIT 2

__declspec(dllimport) unsigned long __stdcall GetTickCount(void);

#define BOMB_NAME                                                                                                      \
    "_Z1f1AIS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IS_IiiES0_ES1_ES2_ES3_ES4_ES5_ES6_" \
    "ES7_ES8_ES9_ESA_ESB_ESC_ESD_ESE_ESF_ESG_ESH_ESI_ESJ_ESK_ESL_ESM_ESN_ESO_ESP_E"
#if defined(__x86_64__)
#define SYMBOL BOMB_NAME
#else
#define SYMBOL "_" BOMB_NAME /* i386 C++ names carry the C prefix too */
#endif

__attribute__((noinline)) int bomb(void) __asm__(SYMBOL);
__attribute__((noinline)) int bomb(void)
{
#if BEHAVIOUR == CRASH
    *(volatile int*)0x10 = 1;
    return 0;
#else
    return GetTickCount() ? 7 : 7;
#endif
}

int __stdcall programEntry(void* a, void* b, void* c, int d)
{
    (void)a, (void)b, (void)c, (void)d;
    return bomb();
}
