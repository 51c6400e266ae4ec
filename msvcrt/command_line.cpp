// The data export _wcmdln: the C runtime's wide command-line pointer. It
// points at a fixed text from load on; nothing in the system changes it.
extern "C" const char16_t* commandLine = u"exe";
