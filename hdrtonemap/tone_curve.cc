// Tone-curve primitives on single 1024-bin arrays: the smoothing filter, the
// normalisation, the contrast limiter with its running sum, and the block
// averages. All unsigned 32-bit arithmetic, wrapping where it would overflow.
#include "hdrtonemap/tone_curve.h"

#include <string.h>

#include "taviro_hdr.h"

namespace hdr {

// clang-format off
const uint32_t recipTable[1024] = {
    1048576, 524288, 349525, 262144, 209715, 174762, 149796, 131072,
    116508, 104857, 95325, 87381, 80659, 74898, 69905, 65536,
    61680, 58254, 55188, 52428, 49932, 47662, 45590, 43690,
    41943, 40329, 38836, 37449, 36157, 34952, 33825, 32768,
    31775, 30840, 29959, 29127, 28339, 27594, 26886, 26214,
    25575, 24966, 24385, 23831, 23301, 22795, 22310, 21845,
    21399, 20971, 20560, 20164, 19784, 19418, 19065, 18724,
    18396, 18078, 17772, 17476, 17189, 16912, 16644, 16384,
    16131, 15887, 15650, 15420, 15196, 14979, 14768, 14563,
    14364, 14169, 13981, 13797, 13617, 13443, 13273, 13107,
    12945, 12787, 12633, 12483, 12336, 12192, 12052, 11915,
    11781, 11650, 11522, 11397, 11275, 11155, 11037, 10922,
    10810, 10699, 10591, 10485, 10381, 10280, 10180, 10082,
    9986, 9892, 9799, 9709, 9619, 9532, 9446, 9362,
    9279, 9198, 9118, 9039, 8962, 8886, 8811, 8738,
    8665, 8594, 8525, 8456, 8388, 8322, 8256, 8192,
    8128, 8065, 8004, 7943, 7884, 7825, 7767, 7710,
    7653, 7598, 7543, 7489, 7436, 7384, 7332, 7281,
    7231, 7182, 7133, 7084, 7037, 6990, 6944, 6898,
    6853, 6808, 6765, 6721, 6678, 6636, 6594, 6553,
    6512, 6472, 6432, 6393, 6355, 6316, 6278, 6241,
    6204, 6168, 6132, 6096, 6061, 6026, 5991, 5957,
    5924, 5890, 5857, 5825, 5793, 5761, 5729, 5698,
    5667, 5637, 5607, 5577, 5548, 5518, 5489, 5461,
    5433, 5405, 5377, 5349, 5322, 5295, 5269, 5242,
    5216, 5190, 5165, 5140, 5115, 5090, 5065, 5041,
    5017, 4993, 4969, 4946, 4922, 4899, 4877, 4854,
    4832, 4809, 4788, 4766, 4744, 4723, 4702, 4681,
    4660, 4639, 4619, 4599, 4578, 4559, 4539, 4519,
    4500, 4481, 4462, 4443, 4424, 4405, 4387, 4369,
    4350, 4332, 4315, 4297, 4279, 4262, 4245, 4228,
    4211, 4194, 4177, 4161, 4144, 4128, 4112, 4096,
    4080, 4064, 4048, 4032, 4017, 4002, 3986, 3971,
    3956, 3942, 3927, 3912, 3898, 3883, 3869, 3855,
    3840, 3826, 3813, 3799, 3785, 3771, 3758, 3744,
    3731, 3718, 3705, 3692, 3679, 3666, 3653, 3640,
    3628, 3615, 3603, 3591, 3578, 3566, 3554, 3542,
    3530, 3518, 3506, 3495, 3483, 3472, 3460, 3449,
    3437, 3426, 3415, 3404, 3393, 3382, 3371, 3360,
    3350, 3339, 3328, 3318, 3307, 3297, 3287, 3276,
    3266, 3256, 3246, 3236, 3226, 3216, 3206, 3196,
    3187, 3177, 3167, 3158, 3148, 3139, 3130, 3120,
    3111, 3102, 3093, 3084, 3075, 3066, 3057, 3048,
    3039, 3030, 3021, 3013, 3004, 2995, 2987, 2978,
    2970, 2962, 2953, 2945, 2937, 2928, 2920, 2912,
    2904, 2896, 2888, 2880, 2872, 2864, 2857, 2849,
    2841, 2833, 2826, 2818, 2811, 2803, 2796, 2788,
    2781, 2774, 2766, 2759, 2752, 2744, 2737, 2730,
    2723, 2716, 2709, 2702, 2695, 2688, 2681, 2674,
    2668, 2661, 2654, 2647, 2641, 2634, 2628, 2621,
    2614, 2608, 2601, 2595, 2589, 2582, 2576, 2570,
    2563, 2557, 2551, 2545, 2538, 2532, 2526, 2520,
    2514, 2508, 2502, 2496, 2490, 2484, 2478, 2473,
    2467, 2461, 2455, 2449, 2444, 2438, 2432, 2427,
    2421, 2416, 2410, 2404, 2399, 2394, 2388, 2383,
    2377, 2372, 2366, 2361, 2356, 2351, 2345, 2340,
    2335, 2330, 2325, 2319, 2314, 2309, 2304, 2299,
    2294, 2289, 2284, 2279, 2274, 2269, 2264, 2259,
    2255, 2250, 2245, 2240, 2235, 2231, 2226, 2221,
    2216, 2212, 2207, 2202, 2198, 2193, 2189, 2184,
    2179, 2175, 2170, 2166, 2162, 2157, 2153, 2148,
    2144, 2139, 2135, 2131, 2126, 2122, 2118, 2114,
    2109, 2105, 2101, 2097, 2092, 2088, 2084, 2080,
    2076, 2072, 2068, 2064, 2060, 2056, 2052, 2048,
    2044, 2040, 2036, 2032, 2028, 2024, 2020, 2016,
    2012, 2008, 2004, 2001, 1997, 1993, 1989, 1985,
    1982, 1978, 1974, 1971, 1967, 1963, 1959, 1956,
    1952, 1949, 1945, 1941, 1938, 1934, 1931, 1927,
    1923, 1920, 1916, 1913, 1909, 1906, 1903, 1899,
    1896, 1892, 1889, 1885, 1882, 1879, 1875, 1872,
    1869, 1865, 1862, 1859, 1855, 1852, 1849, 1846,
    1842, 1839, 1836, 1833, 1829, 1826, 1823, 1820,
    1817, 1814, 1811, 1807, 1804, 1801, 1798, 1795,
    1792, 1789, 1786, 1783, 1780, 1777, 1774, 1771,
    1768, 1765, 1762, 1759, 1756, 1753, 1750, 1747,
    1744, 1741, 1738, 1736, 1733, 1730, 1727, 1724,
    1721, 1718, 1716, 1713, 1710, 1707, 1705, 1702,
    1699, 1696, 1693, 1691, 1688, 1685, 1683, 1680,
    1677, 1675, 1672, 1669, 1667, 1664, 1661, 1659,
    1656, 1653, 1651, 1648, 1646, 1643, 1640, 1638,
    1635, 1633, 1630, 1628, 1625, 1623, 1620, 1618,
    1615, 1613, 1610, 1608, 1605, 1603, 1600, 1598,
    1596, 1593, 1591, 1588, 1586, 1583, 1581, 1579,
    1576, 1574, 1572, 1569, 1567, 1565, 1562, 1560,
    1558, 1555, 1553, 1551, 1548, 1546, 1544, 1542,
    1539, 1537, 1535, 1533, 1530, 1528, 1526, 1524,
    1521, 1519, 1517, 1515, 1513, 1510, 1508, 1506,
    1504, 1502, 1500, 1497, 1495, 1493, 1491, 1489,
    1487, 1485, 1483, 1481, 1478, 1476, 1474, 1472,
    1470, 1468, 1466, 1464, 1462, 1460, 1458, 1456,
    1454, 1452, 1450, 1448, 1446, 1444, 1442, 1440,
    1438, 1436, 1434, 1432, 1430, 1428, 1426, 1424,
    1422, 1420, 1418, 1416, 1415, 1413, 1411, 1409,
    1407, 1405, 1403, 1401, 1399, 1398, 1396, 1394,
    1392, 1390, 1388, 1387, 1385, 1383, 1381, 1379,
    1377, 1376, 1374, 1372, 1370, 1368, 1367, 1365,
    1363, 1361, 1360, 1358, 1356, 1354, 1353, 1351,
    1349, 1347, 1346, 1344, 1342, 1340, 1339, 1337,
    1335, 1334, 1332, 1330, 1328, 1327, 1325, 1323,
    1322, 1320, 1318, 1317, 1315, 1314, 1312, 1310,
    1309, 1307, 1305, 1304, 1302, 1300, 1299, 1297,
    1296, 1294, 1292, 1291, 1289, 1288, 1286, 1285,
    1283, 1281, 1280, 1278, 1277, 1275, 1274, 1272,
    1271, 1269, 1267, 1266, 1264, 1263, 1261, 1260,
    1258, 1257, 1255, 1254, 1252, 1251, 1249, 1248,
    1246, 1245, 1243, 1242, 1240, 1239, 1237, 1236,
    1235, 1233, 1232, 1230, 1229, 1227, 1226, 1224,
    1223, 1222, 1220, 1219, 1217, 1216, 1215, 1213,
    1212, 1210, 1209, 1208, 1206, 1205, 1203, 1202,
    1201, 1199, 1198, 1197, 1195, 1194, 1192, 1191,
    1190, 1188, 1187, 1186, 1184, 1183, 1182, 1180,
    1179, 1178, 1176, 1175, 1174, 1172, 1171, 1170,
    1168, 1167, 1166, 1165, 1163, 1162, 1161, 1159,
    1158, 1157, 1156, 1154, 1153, 1152, 1151, 1149,
    1148, 1147, 1145, 1144, 1143, 1142, 1140, 1139,
    1138, 1137, 1136, 1134, 1133, 1132, 1131, 1129,
    1128, 1127, 1126, 1125, 1123, 1122, 1121, 1120,
    1119, 1117, 1116, 1115, 1114, 1113, 1111, 1110,
    1109, 1108, 1107, 1106, 1104, 1103, 1102, 1101,
    1100, 1099, 1097, 1096, 1095, 1094, 1093, 1092,
    1091, 1089, 1088, 1087, 1086, 1085, 1084, 1083,
    1082, 1081, 1079, 1078, 1077, 1076, 1075, 1074,
    1073, 1072, 1071, 1069, 1068, 1067, 1066, 1065,
    1064, 1063, 1062, 1061, 1060, 1059, 1058, 1057,
    1055, 1054, 1053, 1052, 1051, 1050, 1049, 1048,
    1047, 1046, 1045, 1044, 1043, 1042, 1041, 1040,
    1039, 1038, 1037, 1036, 1035, 1034, 1033, 1032,
    1031, 1030, 1029, 1028, 1027, 1026, 1025, 1024,
};
// clang-format on

namespace {

// Excess above this is divided exactly; at or below it the reciprocal product
// recipTable[n - 1] * E stays below 2^20 * 4096 = 2^32.
constexpr uint32_t kExactShareAbove = 4095;

// Share of `excess` for one of `remaining` bins (remaining = 1..1024).
inline uint32_t ExcessShare(uint32_t excess, uint32_t remaining) {
  // At 4096 and one bin left, the table product would be 2^20 * 4096 = 2^32 and wrap to a share of
  // 0, so larger excesses take the exact path.
  if (excess > kExactShareAbove) return DivideExcess(excess, remaining);
  // The table entry is rounded down, so the share can be one below the true quotient but never
  // above it: 3 over 3 bins gives 349525 * 3 = 1048575, which shifts to 0. The last bin divides by
  // exactly 2^20 and is offered all that is left.
  return (recipTable[remaining - 1] * excess) >> 20;
}

// One step of a pass: clip bin i or give it its share of the excess.
inline void ClipOrFill(uint32_t* bins, const uint32_t* limit, uint32_t i, uint32_t remaining,
                       uint32_t* excess) {
  const uint32_t v = bins[i];
  const uint32_t cap = limit[i];
  // A bin exactly at its limit goes to the other branch, where its room of 0 turns any share into
  // 0.
  if (v > cap) {
    *excess += v - cap;
    bins[i] = cap;
  } else if (*excess > 0) {
    // The count of remaining bins includes this one. With room everywhere, an excess of 10 over
    // the last 4 bins is handed out as 2, 2, 3, 3. An excess smaller than the count gives 0, so
    // 100 clipped early in a pass adds nothing until 99 bins are left, where 10591 * 100 first
    // passes 2^20.
    uint32_t add = ExcessShare(*excess, remaining);
    // v <= cap holds here, so the subtraction cannot wrap. What the bin has no room for stays in
    // the excess for later bins, and since the share is at most the excess, the subtraction below
    // cannot wrap either.
    if (add > cap - v) add = cap - v;
    bins[i] = v + add;
    *excess -= add;
  }
}

}  // namespace

// The excess starts at 0 and lives only for this pass: bins before a clipped one get nothing from
// it, and whatever is still left after bin 1023 is dropped. The total of the bins can therefore
// shrink but not grow.
void SpreadExcessForward(uint32_t* bins, const uint32_t* limit) {
  uint32_t excess = 0;
  for (uint32_t i = 0; i < kCurveBins; ++i) {
    // The count runs from 1024 down to 1, which keeps the reciprocal index remaining - 1 inside
    // the table.
    ClipOrFill(bins, limit, i, kCurveBins - i, &excess);
  }
}

// Mirror of the forward pass: the excess of a bin reaches only lower bins, and what is left after
// bin 0 is dropped.
void SpreadExcessBackward(uint32_t* bins, const uint32_t* limit) {
  uint32_t excess = 0;
  // Testing before the decrement lets the unsigned index visit 1023 down to 0 and stop without a
  // wrapped index being used.
  for (uint32_t j = kCurveBins; j-- > 0;) {
    ClipOrFill(bins, limit, j, j + 1, &excess);
  }
}

// Rescales the 1024 bins in place and returns the factor used, in units of 1/256. A sum of 2000000
// gives the factor 134, and a bin of 5000 becomes (670000 + 128) >> 8 = 2617.
uint32_t TonemapHistogramNorm(uint32_t* histogram) {
  uint64_t sum = 0;
  // The sum needs 64 bits, because 1024 bins of 32 bits can exceed a 32-bit total.
  for (uint32_t i = 0; i < kCurveBins; ++i) sum += histogram[i];
  // An empty histogram would divide by zero. With 1 in its place the factor is 2^28 and the bins
  // stay 0.
  if (sum == 0) sum = 1;
  // 2^28 / S scales the bins to sum to about 2^20 after the 8-bit shift.
  const uint32_t f = static_cast<uint32_t>((uint64_t{1} << 28) / sum);
  for (uint32_t i = 0; i < kCurveBins; ++i) {
    // No bin exceeds the sum, so the product is at most 2^28 and cannot wrap. A sum above 2^28
    // makes the factor 0 and clears every bin.
    histogram[i] = (f * histogram[i] + 128u) >> 8;
  }
  return f;
}

void TonemapIntraFilterHistogram(uint32_t* histogram, uint32_t* scratch) {
  // The filter writes in place while neighbours still need the old values, so it reads from this
  // copy. The scratch needs 1024 words that do not overlap the histogram, and holds the unfiltered
  // bins afterwards.
  memcpy(scratch, histogram, kCurveBins * sizeof(uint32_t));
  const uint32_t* s = scratch;
  uint32_t* h = histogram;
  // 341/1024 and 205/1024 stand for 1/3 and 1/5; the ends keep their bins.
  h[1] = (341u * (s[0] + s[1] + s[2]) + 512u) >> 10;
  // Two bins from either end a five-bin window would leave the array, so bins 1 and 1022 average
  // three.
  h[1022] = (341u * (s[1021] + s[1022] + s[1023]) + 512u) >> 10;
  // Independent per bin (all reads from the copy), so this vectorises.
  for (uint32_t i = 2; i < 1022; ++i) {
    // The weights add up to 1025/1024, so a flat run of 1000 comes out as 1001. The product stays
    // in 32 bits while the five bins sum to less than about 20.9 million.
    h[i] = (205u * (s[i - 2] + s[i - 1] + s[i] + s[i + 1] + s[i + 2]) + 512u) >> 10;
  }
}

// Turns the histogram into its tone curve in place: two limited copies are averaged, rescaled and
// summed up. Both scratch arrays need 1024 words, separate from each other and from the histogram,
// because each pass must start from the unclipped bins.
void TonemapContrastControl(uint32_t* histogram, uint32_t* scratch_a, uint32_t* scratch_b,
                            const uint32_t* limit) {
  memcpy(scratch_a, histogram, kCurveBins * sizeof(uint32_t));
  memcpy(scratch_b, histogram, kCurveBins * sizeof(uint32_t));
  SpreadExcessForward(scratch_a, limit);
  SpreadExcessBackward(scratch_b, limit);
  for (uint32_t i = 0; i < kCurveBins; ++i) {
    // One pass moves excess only to brighter levels and the other only to darker ones, so the mean
    // favours neither side. Both copies respect the limit, hence so does their mean; an odd sum
    // loses its half.
    histogram[i] = (scratch_a[i] + scratch_b[i]) >> 1;
  }
  // The passes may drop excess and the halving rounds down, so the total is brought back to about
  // 2^20 before summing; otherwise the curve would end too low. This rescale can lift a bin above
  // its limit again.
  TonemapHistogramNorm(histogram);
  uint32_t running = 0;
  for (uint32_t i = 0; i < kCurveBins; ++i) {
    // The bin's own count is included, so entry 0 need not be 0, and the curve never falls. A
    // total of exactly 2^20 before the rescale ends at 1024, while one count more makes the factor
    // 255 and the end about 1020.
    running += histogram[i];
    // A curve on the scale 1024 = white: the running sum of ~2^20 over 2^10.
    histogram[i] = (running >> 10) & 0x1FFFFu;
  }
}

void AverageHistogramThreeBlocks(const uint32_t* a, const uint32_t* b, const uint32_t* c,
                                 uint32_t* out) {
  for (uint32_t i = 0; i < kCurveBins; ++i) {
    // Rounds to nearest: 10, 20 and 32 give (341 * 62 + 512) >> 10 = 21. The three values must sum
    // to less than about 12.5 million for the product to fit 32 bits.
    out[i] = (341u * (a[i] + b[i] + c[i]) + 512u) >> 10;
  }
}

void AverageHistogramFiveBlocks(const uint32_t* a, const uint32_t* b, const uint32_t* c,
                                const uint32_t* d, const uint32_t* e, uint32_t* out) {
  for (uint32_t i = 0; i < kCurveBins; ++i) {
    // The same rounding with five inputs: 1, 2, 3, 4 and 4 give (205 * 14 + 512) >> 10 = 3.
    out[i] = (205u * (a[i] + b[i] + c[i] + d[i] + e[i]) + 512u) >> 10;
  }
}

}  // namespace hdr

extern "C" {

// The C entry points below forward without checking pointers or lengths: every array must be
// non-null and hold 1024 words.
HDR_API uint32_t hdrTonemapHistogramNorm(uint32_t* histogram) {
  return hdr::TonemapHistogramNorm(histogram);
}

HDR_API void hdrTonemapIntraFilterHistogram(uint32_t* histogram, uint32_t* scratch) {
  hdr::TonemapIntraFilterHistogram(histogram, scratch);
}

// On return the scratch arrays hold the forward and the backward limited histogram, not their
// former contents.
HDR_API void hdrTonemapContrastControl(uint32_t* histogram, uint32_t* scratchA, uint32_t* scratchB,
                                       const uint32_t* limit) {
  hdr::TonemapContrastControl(histogram, scratchA, scratchB, limit);
}

HDR_API void hdrAverageHistogramThreeBlocks(const uint32_t* a, const uint32_t* b, const uint32_t* c,
                                            uint32_t* out) {
  hdr::AverageHistogramThreeBlocks(a, b, c, out);
}

HDR_API void hdrAverageHistogramFiveBlocks(const uint32_t* a, const uint32_t* b, const uint32_t* c,
                                           const uint32_t* d, const uint32_t* e, uint32_t* out) {
  hdr::AverageHistogramFiveBlocks(a, b, c, d, e, out);
}

}  // extern "C"
