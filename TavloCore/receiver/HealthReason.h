#pragma once

namespace tavlo {

// The dominant problem behind a receiver's health judgement: it decodes too slowly (decode), frames
// take too long to arrive (transfer), too few arrive (delivery), or none.
enum class HealthReason { none, decode, transfer, delivery };

// The short word diagnostics print for a reason ("none", "decode", "transfer", "delivery").
const char* describe(HealthReason reason);

} // namespace tavlo
