// A 5 x 7 bitmap font of capitals, digits and the signs chart lettering
// needs, for titles, notes and labels. '^' is the degree sign.
#ifndef SAMPLES_LETTER_FONT_H
#define SAMPLES_LETTER_FONT_H

#include <string>

namespace samples {

constexpr int kLetterWidth = 5;
constexpr int kLetterHeight = 7;
constexpr int kLetterAdvance = 6;  // cells from one letter to the next

// Whether cell (x, y) of the character's glyph is ink; unknown characters
// and cells outside the glyph are blank.
bool LetterInk(char character, int x, int y);

// Width in cells of a line of text.
int TextCells(const std::string& text);

}  // namespace samples

#endif
