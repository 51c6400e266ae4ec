// Code built for the MSVC targets that touches floating point refers to the
// marker symbol _fltused, which a C runtime normally defines. The stubs of
// the mathematical functions return a floating-point zero, and this module
// is the C runtime, so it defines the marker itself.
extern "C" int _fltused = 0;
