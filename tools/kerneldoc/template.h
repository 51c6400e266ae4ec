// Fills a hand-written Markdown page with generated parts: a line that is
// exactly "{{key}}" is replaced by what the key's writer produces. A key
// the page names but no writer knows, or a writer the page never uses,
// fails, so the prose and the tables cannot drift apart unnoticed.
#pragma once

#include <functional>
#include <map>
#include <ostream>
#include <string>

namespace kerneldoc {

using PartWriter = std::function<void(std::ostream&)>;

// Reads templatePath and writes it to out with every key line filled.
void fillTemplate(const std::string& templatePath, const std::map<std::string, PartWriter>& parts,
                  std::ostream& out);

[[noreturn]] void fail(const std::string& message);

} // namespace kerneldoc
