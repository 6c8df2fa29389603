/*
 * Cuts a script into batches in one pass over its lines. Lines gather in a buffer until a
 * separator line or the end of the script closes it, and the two helpers decide what separates and
 * what is dropped as empty.
 */
#include "batches.h"

namespace devserver {

namespace {

// A CR counts as blank so that a separator line ending in CR LF still matches.
bool isBlank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool isGoLine(const std::string &script, size_t begin, size_t end)
{
    while (begin < end && isBlank(script[begin]))
        ++begin;
    while (end > begin && isBlank(script[end - 1]))
        --end;
    // Exactly two characters may remain after trimming, so "  go\r" matches while "GO;" and "GOTO"
    // stay ordinary text.
    return end - begin == 2 && (script[begin] == 'g' || script[begin] == 'G') &&
           (script[begin + 1] == 'o' || script[begin + 1] == 'O');
}

bool isBlankText(const std::string &text)
{
    for (char c : text) {
        if (!isBlank(c) && c != '\n')
            return false;
    }
    return true;
}

} // namespace

std::vector<std::string> splitGoBatches(const std::string &script)
{
    std::vector<std::string> batches;
    std::string current;
    size_t pos = 0;
    while (pos < script.size()) {
        size_t lineEnd = script.find('\n', pos);
        // The piece copied runs to next and so keeps its LF, while the separator test stops before
        // it.
        const size_t next = lineEnd == std::string::npos ? script.size() : lineEnd + 1;
        if (lineEnd == std::string::npos)
            lineEnd = script.size();
        if (isGoLine(script, pos, lineEnd)) {
            if (!isBlankText(current))
                batches.push_back(current);
            current.clear();
        } else {
            current.append(script, pos, next - pos);
        }
        pos = next;
    }
    // The last batch needs no separator after it.
    if (!isBlankText(current))
        batches.push_back(current);
    return batches;
}

} // namespace devserver
