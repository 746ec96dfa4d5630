// Sums of boxes along a row from the colour steps at its run boundaries,
// with no test of where a run ends: a row's colour, as a function of the
// column, steps at each run boundary (the step: the colour before less the
// colour after, nothing before the row's first run and after its last). A
// box's sum is then its width times the steps in the boxes after it, which
// `slope` collects per box, plus each step in the box times its distance
// into the box, which `offset` collects as step × column and is set right
// by the box's start when the sums are taken. The words wrap around below
// zero but end up with the sums.
//
// While a box's sum stays within 21 bits, blue, green and red go packed
// into 21-bit fields of one word, which the sums leave intact, so one step
// is two additions for all three.
#ifndef BSBCHART_STEP_SUMS_H
#define BSBCHART_STEP_SUMS_H

#include <stdint.h>

namespace bsb {

const int kFieldBits = 21;
const uint64_t kFieldMask = ((uint64_t)1 << kFieldBits) - 1;

// Blue, green and red of a colour table entry in a packed word.
static inline uint64_t PackedColour(const unsigned char* colour) {
    return colour[0] | (uint64_t)colour[1] << kFieldBits | (uint64_t)colour[2] << (2 * kFieldBits);
}

// Field k (blue, green, red) of a packed word.
static inline uint64_t PackedField(uint64_t packed, int k) {
    return (packed >> (kFieldBits * k)) & kFieldMask;
}

// A step at `column` into box `box`'s words.
static inline void AddStepTo(uint64_t* slope, uint64_t* offset, uint32_t box, uint64_t step, uint64_t column) {
    slope[box] += step;
    offset[box] += step * column;
}

// A box's sum from its words: `columns` wide from `start`, `after` the
// slopes of the boxes after it.
static inline uint64_t StepBoxSum(uint64_t columns, uint64_t start, uint64_t after, uint64_t slope,
                                  uint64_t offset) {
    return columns * after + offset - start * slope;
}

// Hands take(i, sum) each box i's sum, from box count - 1 down to 0, box i
// from starts[i] to starts[i + 1]; box i's words are slope[stride * i] and
// offset[stride * i], the steps after the last box in slope[stride * count].
template <typename Take>
static inline void TakeStepSums(const uint64_t* slope, const uint64_t* offset, uint32_t stride,
                                const uint32_t* starts, uint32_t count, Take take) {
    uint64_t after = slope[(uint64_t)stride * count];
    for (uint32_t i = count; i-- > 0;) {
        const uint64_t at = (uint64_t)stride * i;
        take(i, StepBoxSum(starts[i + 1] - starts[i], starts[i], after, slope[at], offset[at]));
        after += slope[at];
    }
}

}  // namespace bsb

#endif
