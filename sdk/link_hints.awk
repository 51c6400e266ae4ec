# vantu-cc's words after a failed link: one line per function the linker
# could not find, saying that the system does not export it and naming the
# closest export it does have, with the exports reference page.
#
#   awk -v arch=i386|x86_64 -v reference=DOCS/exports -f link_hints.awk DOCS/exports/*.md ERRORS
#
# The pages are the exports reference generated from the modules'
# surfaces; their first table lists every export. The compatibility
# module's page is left out: a program built with vantu-cc never links
# against it. The last file is the linker's error output, from lld
# ("undefined symbol: __declspec(dllimport) _RegisterClassA@4") or GNU ld
# ("undefined reference to `__imp_RegisterClassA'").

FNR == 1 {
    module = FILENAME
    sub(/.*\//, "", module)
    sub(/\.md$/, "", module)
}

FILENAME != ARGV[ARGC - 1] {
    if (module == "compat" || $0 !~ /^\| `/)
        next
    split($0, column, "|")
    kind = column[3]
    gsub(/^ +| +$/, "", kind)
    if (kind != "real" && kind != "logging stub" && kind != "silent stub" && kind != "variable")
        next
    name = column[2]
    sub(/^ *`/, "", name)
    sub(/`.*/, "", name)
    if (!(name in exportModule)) {
        exportModule[name] = module
        exports[++exportCount] = name
    }
    next
}

{
    symbol = ""
    if (match($0, /undefined symbol: (__declspec\(dllimport\) )?[^ ]+/)) {
        symbol = substr($0, RSTART, RLENGTH)
        sub(/undefined symbol: (__declspec\(dllimport\) )?/, "", symbol)
    } else if (match($0, /undefined reference to `[^']+'/)) {
        symbol = substr($0, RSTART + 24, RLENGTH - 25)
    }
    if (symbol == "")
        next
    # The import's own name: without the import prefix, and on i386
    # without the C decoration (a leading underscore, stdcall's @bytes).
    sub(/^_?_imp_/, "", symbol)
    if (arch == "i386") {
        sub(/^_/, "", symbol)
        sub(/@[0-9]+$/, "", symbol)
    }
    if (symbol !~ /^[A-Za-z_][A-Za-z0-9_]*$/ || symbol in reported)
        next
    reported[symbol] = 1
    closest = closestExport(symbol)
    if (closest != "")
        printf "vantu-cc: %s is not exported by the system; the closest export it has is %s!%s (see %s/%s.md)\n",
               symbol, exportModule[closest], closest, reference, exportModule[closest]
    else
        printf "vantu-cc: %s is not exported by the system, nor anything close to it (the exports reference: %s)\n",
               symbol, reference
}

# The wide twin of a narrow function first (RegisterClassA, or a name
# without its A or W), else the export the fewest edits away, when that is
# at most a third of the name: further away, a suggestion is a guess.
function closestExport(symbol,    base, i, distance, best, bestDistance) {
    base = symbol
    sub(/A$/, "", base)
    if ((base "W") in exportModule)
        return base "W"
    bestDistance = int(length(symbol) / 3) + 1
    best = ""
    for (i = 1; i <= exportCount; ++i) {
        distance = editDistance(tolower(symbol), tolower(exports[i]))
        if (distance < bestDistance) {
            bestDistance = distance
            best = exports[i]
        }
    }
    return best
}

# Levenshtein distance, one row at a time.
function editDistance(a, b,    previous, current, i, j, cost, lengthA, lengthB) {
    lengthA = length(a)
    lengthB = length(b)
    for (j = 0; j <= lengthB; ++j)
        previous[j] = j
    for (i = 1; i <= lengthA; ++i) {
        current[0] = i
        for (j = 1; j <= lengthB; ++j) {
            cost = substr(a, i, 1) == substr(b, j, 1) ? 0 : 1
            current[j] = previous[j - 1] + cost
            if (previous[j] + 1 < current[j])
                current[j] = previous[j] + 1
            if (current[j - 1] + 1 < current[j])
                current[j] = current[j - 1] + 1
        }
        for (j = 0; j <= lengthB; ++j)
            previous[j] = current[j]
    }
    return previous[lengthB]
}
