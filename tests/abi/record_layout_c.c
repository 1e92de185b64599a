/* Compiled as C: the public header must be valid C, and a C caller must see
 * the same record layout as the library. */
#include <stddef.h>

#include "taviro_hdr.h"

/* offsetof is evaluated by the C compiler here, so the table records the layout as C callers see
   it. */
#define FIELD(name) offsetof(hdrParams, name)

/* The order must match kOffsetsCxx in record_layout_test.cc entry for entry, because the test
   compares the two arrays by position. A const object at file scope has external linkage in C,
   which lets the C++ test link to it. */
const size_t kHdrParamsOffsetsC[] = {FIELD(frame1Luma),
                                     FIELD(frame1Chroma),
                                     FIELD(reserved0),
                                     FIELD(frame1Linear),
                                     FIELD(reserved1),
                                     FIELD(frame2Luma),
                                     FIELD(frame2Chroma),
                                     FIELD(reserved2),
                                     FIELD(frame2Linear),
                                     FIELD(reserved3),
                                     FIELD(reserved4),
                                     FIELD(reserved5),
                                     FIELD(reserved6),
                                     FIELD(width),
                                     FIELD(height),
                                     FIELD(chromaFormat),
                                     FIELD(ratioMode),
                                     FIELD(mvRangeDivisor),
                                     FIELD(lumaRatio),
                                     FIELD(invGammaR),
                                     FIELD(invGammaG),
                                     FIELD(invGammaB),
                                     FIELD(gammaR),
                                     FIELD(gammaG),
                                     FIELD(gammaB),
                                     FIELD(frameIndex),
                                     FIELD(projectionSet),
                                     FIELD(motionVectors),
                                     FIELD(stripeRows),
                                     FIELD(mask),
                                     FIELD(marker),
                                     FIELD(histograms),
                                     FIELD(stripeStart),
                                     FIELD(stripeEnd),
                                     FIELD(ratioLowThreshold),
                                     FIELD(ratioHighThreshold),
                                     FIELD(chromaOrder),
                                     FIELD(reserved7),
                                     FIELD(reserved8),
                                     FIELD(reserved9)};
/* Taken from the array itself, so a field left out of the list changes the count, and the test
   notices before it compares offsets. */
const size_t kHdrParamsFieldCountC = sizeof(kHdrParamsOffsetsC) / sizeof(kHdrParamsOffsetsC[0]);
/* Offsets alone do not show what follows the last field; the size also covers padding or a member
   added at the end. */
const size_t kHdrParamsSizeC = sizeof(hdrParams);
/* For these two types C and C++ are compared by total size, not field by field. */
const size_t kProjectionSetSizeC = sizeof(hdrProjectionSet);
const size_t kMotionGridSizeC = sizeof(hdrMotionGrid);
