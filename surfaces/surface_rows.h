// Turns the rows of a module's surface.inc into ExportRow / LineRow values.
// Include inside a braced initialiser, right before the surface:
//
//   inline constexpr vantu::surface::ExportRow exports[] = {
//   #define SURFACE_EXPORTS
//   #include "surfaces/surface_rows.h"
//   #include "kernel32/surface.inc"
//   };
//
// A surface has three row shapes:
//   EXPORT(Name, Kind, Conv, Bytes, Result, Text)
//   EXPORT_ARCH(Symbol, "name32", "name64", Kind, Conv, Bytes, Result, Text)
//   LINE(Id, u"text")           a line of the table owned by a Real export
// Text is a logging stub's line (u"..."), a real export's or variable's
// summary of what it does ("..."), and nullptr for a silent stub.
// The line table is the Logging lines and LINE rows in file order.
#undef EXPORT
#undef EXPORT_ARCH
#undef LINE
#define EXPORT(name, kind, conv, bytes, result, line) EXPORT_ARCH(name, #name, #name, kind, conv, bytes, result, line)
#if defined(SURFACE_EXPORTS)
#define EXPORT_ARCH(sym, n32, n64, kind, conv, bytes, result, text) \
    {#sym,                                                          \
     n32,                                                           \
     n64,                                                           \
     vantu::surface::Kind::kind,                                    \
     vantu::surface::Conv::conv,                                    \
     bytes,                                                         \
     vantu::surface::Result::result,                                \
     SURFACE_LINE_OF_##kind(text),                                  \
     SURFACE_SUMMARY_OF_##kind(text)},
#define SURFACE_LINE_OF_Logging(text) text
#define SURFACE_LINE_OF_Silent(text) text
#define SURFACE_LINE_OF_Real(text) nullptr
#define SURFACE_LINE_OF_Data(text) nullptr
#define SURFACE_SUMMARY_OF_Logging(text) nullptr
#define SURFACE_SUMMARY_OF_Silent(text) nullptr
#define SURFACE_SUMMARY_OF_Real(text) text
#define SURFACE_SUMMARY_OF_Data(text) text
#define LINE(id, text)
#elif defined(SURFACE_LINES)
#define EXPORT_ARCH(sym, n32, n64, kind, conv, bytes, result, line) SURFACE_LINE_##kind(sym, line)
#define LINE(id, text) {#id, text},
#define SURFACE_LINE_Logging(sym, line) {#sym, line},
#define SURFACE_LINE_Silent(sym, line)
#define SURFACE_LINE_Real(sym, line)
#define SURFACE_LINE_Data(sym, line)
#else
#error "define SURFACE_EXPORTS or SURFACE_LINES before including surface_rows.h"
#endif
#undef SURFACE_EXPORTS
#undef SURFACE_LINES
