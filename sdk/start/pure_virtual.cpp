// What a call of a pure virtual function reaches (an object used while its
// abstract base is being built or torn down): a crash at once, in a
// function whose name says what happened, so that the crash report reads
// "illegal instruction at PROGRAM.exe!__cxa_pure_virtual".
extern "C" [[noreturn]] void __cxa_pure_virtual() { __builtin_trap(); }
