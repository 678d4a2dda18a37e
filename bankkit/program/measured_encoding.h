// The SNR of a plain rounding to 8 bits, which the 8-bit writers do not
// measure (their bytes are the sound rounded): an encoding that writes the
// same bytes as another and also compares each stored sample with the
// sound it was made from, for the page that lets a bank be heard before it
// is built.
#pragma once

#include "bankkit/encodings/sample_encoding.h"

namespace bankkit {

// `inner` with a writer whose snr_db() is the inner writer's, or where that
// has none and the bytes are plain 8-bit numbers, the ratio of the sound's
// power to that of the stored samples' error (clipping included); `inner`
// itself for any other encoding.
const SampleEncoding& measuring_encoding(const SampleEncoding& inner);

}  // namespace bankkit
