/*
 * Scans a length-bounded header text. FindKey does plain substring search, and CopyField copies a
 * field into a fixed scratch buffer while reporting where its delimiter stands. NextFieldStart
 * then steps over that delimiter, treating CR LF as one. None of the three reads at or past
 * text.length.
 */
#include "header/header_text.h"

#include <string.h>

namespace bsb {

// Candidates are found by their first character, then compared whole.
uint32_t FindKey(HeaderText text, const char* key, uint32_t from) {
    uint32_t keyLength = (uint32_t)strlen(key);
    // An empty key matches at `from` itself when `from` lies within the text.
    if (keyLength == 0 || keyLength > text.length) return keyLength == 0 && from <= text.length ? from : kNotFound;
    uint32_t last = text.length - keyLength;
    for (uint32_t at = from; at <= last; ++at) {
        // The memchr span stops at `last`, so a candidate never starts where the whole key could
        // not fit.
        const char* hit = (const char*)memchr(text.chars + at, key[0], last - at + 1);
        if (!hit) return kNotFound;
        // Jumping `at` to the hit lets the loop's ++at resume just past a candidate that failed
        // the full compare.
        at = (uint32_t)(hit - text.chars);
        if (memcmp(hit, key, keyLength) == 0) return at;
    }
    return kNotFound;
}

bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

uint32_t NextFieldStart(HeaderText text, uint32_t end) {
    // At or past the end the result is end + 1, beyond text.length. Callers compare it against the
    // length.
    if (end >= text.length) return end + 1;
    if (text.chars[end] == '\r' && end + 1 < text.length && text.chars[end + 1] == '\n') return end + 2;
    return end + 1;
}

static bool IsDelimiter(char c, const char* delimiters) {
    for (; *delimiters; ++delimiters)
        if (c == *delimiters) return true;
    return false;
}

uint32_t CopyField(HeaderText text, uint32_t start, const char* delimiters, char* field) {
    uint32_t end = start < text.length ? start : text.length;
    uint32_t copied = 0;
    while (end < text.length && !IsDelimiter(text.chars[end], delimiters)) {
        // Characters past kFieldCapacity - 1 are dropped, but end keeps advancing, so the returned
        // position is still the true delimiter.
        if (copied < kFieldCapacity - 1) field[copied++] = text.chars[end];
        ++end;
    }
    field[copied] = 0;
    return end;
}

}  // namespace bsb
