// placeholder: replaced by ntdll's real sources
extern "C" void __fastcall vantuInitialise(void*) { for (;;) {} }
