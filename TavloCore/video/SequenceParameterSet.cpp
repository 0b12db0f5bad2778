#include "TavloCore/video/SequenceParameterSet.h"

namespace tavlo {

namespace {

// Reads bits of an RBSP most significant first. A read past the end, or a number outside the range a
// caller gives, marks the reader failed; from then on every read gives 0.
class BitReader {
public:
    explicit BitReader(ByteView rbsp) : rbsp_(rbsp) {}

    bool failed() const { return failed_; }
    size_t position() const { return position_; }

    uint32_t bits(int count) {
        uint32_t value = 0;
        for (int i = 0; i < count; ++i)
            value = value << 1 | bit();
        return value;
    }

    bool flag() { return bit() != 0; }

    // Marks a value the syntax does not allow.
    uint32_t refuse() {
        failed_ = true;
        return 0;
    }

    // ue(v), refused above `most`.
    uint32_t unsignedGolomb(uint32_t most) {
        int leading = 0;
        while (!failed_ && bit() == 0)
            if (++leading > 31)
                return refuse();
        if (failed_)
            return 0;
        uint64_t value = (uint64_t(1) << leading) - 1 + bits(leading);
        if (failed_ || value > most)
            return refuse();
        return uint32_t(value);
    }

    // se(v), refused outside [-most, most].
    int64_t signedGolomb(uint32_t most) {
        uint64_t code = unsignedGolomb(UINT32_MAX - 1);
        int64_t value = code & 1 ? int64_t((code + 1) / 2) : -int64_t(code / 2);
        if (value > int64_t(most) || value < -int64_t(most)) {
            refuse();
            return 0;
        }
        return value;
    }

private:
    uint32_t bit() {
        if (failed_ || position_ >= rbsp_.size() * 8) {
            failed_ = true;
            return 0;
        }
        uint32_t value = (rbsp_[position_ / 8] >> (7 - position_ % 8)) & 1;
        ++position_;
        return value;
    }

    ByteView rbsp_;
    size_t position_ = 0;
    bool failed_ = false;
};

constexpr uint8_t spsType = 7;
constexpr uint32_t mostFrames = 16; // the largest decoded picture buffer of any level

// The profiles whose sets carry the chroma format, bit depths and scaling matrices.
bool hasChromaFormat(int profile) {
    switch (profile) {
    case 100:
    case 110:
    case 122:
    case 244:
    case 44:
    case 83:
    case 86:
    case 118:
    case 128:
    case 138:
    case 139:
    case 134:
    case 135:
        return true;
    }
    return false;
}

void skipScalingList(BitReader& in, int size) {
    int last = 8, next = 8;
    for (int j = 0; j < size && !in.failed(); ++j) {
        if (next != 0)
            next = (last + int(in.signedGolomb(128)) + 256) % 256;
        last = next == 0 ? last : next;
    }
}

void skipHrdParameters(BitReader& in) {
    uint32_t count = in.unsignedGolomb(31) + 1; // cpb_cnt_minus1
    in.bits(8);                                 // bit_rate_scale, cpb_size_scale
    for (uint32_t i = 0; i < count && !in.failed(); ++i) {
        in.unsignedGolomb(UINT32_MAX - 1); // bit_rate_value_minus1
        in.unsignedGolomb(UINT32_MAX - 1); // cpb_size_value_minus1
        in.flag();                         // cbr_flag
    }
    in.bits(20); // the lengths of the removal and output delays, time_offset_length
}

// The VUI up to and including the bitstream restriction.
void readVui(BitReader& in, SequenceParameterSet& sps) {
    if (in.flag() && in.bits(8) == 255) // aspect_ratio_info_present_flag, aspect_ratio_idc: extended
        in.bits(32);                    // sar_width, sar_height
    if (in.flag())                      // overscan_info_present_flag
        in.flag();                      // overscan_appropriate_flag
    if (in.flag()) {                    // video_signal_type_present_flag
        in.bits(4);                     // video_format, video_full_range_flag
        if (in.flag())                  // colour_description_present_flag
            in.bits(24);                // colour_primaries, transfer_characteristics, matrix_coefficients
    }
    if (in.flag()) {          // chroma_loc_info_present_flag
        in.unsignedGolomb(5); // chroma_sample_loc_type_top_field
        in.unsignedGolomb(5); // chroma_sample_loc_type_bottom_field
    }
    if (in.flag()) { // timing_info_present_flag
        in.bits(32); // num_units_in_tick
        in.bits(32); // time_scale
        in.flag();   // fixed_frame_rate_flag
    }
    bool nalHrd = in.flag();
    if (nalHrd)
        skipHrdParameters(in);
    bool vclHrd = in.flag();
    if (vclHrd)
        skipHrdParameters(in);
    if (nalHrd || vclHrd)
        in.flag(); // low_delay_hrd_flag
    in.flag();     // pic_struct_present_flag
    sps.restrictionFlagBit = in.position();
    sps.bitstreamRestriction = in.flag();
    if (!sps.bitstreamRestriction)
        return;
    in.flag();             // motion_vectors_over_pic_boundaries_flag
    in.unsignedGolomb(16); // max_bytes_per_pic_denom
    in.unsignedGolomb(16); // max_bits_per_mb_denom
    in.unsignedGolomb(16); // log2_max_mv_length_horizontal
    in.unsignedGolomb(16); // log2_max_mv_length_vertical
    sps.maxNumReorderFrames = int(in.unsignedGolomb(mostFrames));
    sps.maxDecFrameBuffering = int(in.unsignedGolomb(mostFrames));
    if (sps.maxNumReorderFrames > sps.maxDecFrameBuffering)
        in.refuse(); // a depth the buffer cannot hold
}

} // namespace

Bytes SequenceParameterSet::unescape(ByteView payload) {
    Bytes rbsp;
    rbsp.reserve(payload.size());
    int zeros = 0;
    for (uint8_t byte : payload) {
        if (zeros >= 2 && byte == 3) {
            zeros = 0;
            continue;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        rbsp.push_back(byte);
    }
    return rbsp;
}

Bytes SequenceParameterSet::escape(ByteView rbsp) {
    Bytes payload;
    payload.reserve(rbsp.size() + rbsp.size() / 64 + 1);
    int zeros = 0;
    for (uint8_t byte : rbsp) {
        if (zeros >= 2 && byte <= 3) {
            payload.push_back(3);
            zeros = 0;
        }
        zeros = byte == 0 ? zeros + 1 : 0;
        payload.push_back(byte);
    }
    return payload;
}

std::optional<SequenceParameterSet> SequenceParameterSet::parse(ByteView unit) {
    if (unit.size() < 2 || (unit[0] & 0x1F) != spsType || (unit[0] & 0x80))
        return std::nullopt;
    Bytes rbsp = unescape(unit.subspan(1));
    BitReader in(rbsp);
    SequenceParameterSet sps;
    sps.profile = int(in.bits(8));
    in.bits(16);           // constraint flags, reserved bits, level_idc
    in.unsignedGolomb(31); // seq_parameter_set_id
    if (hasChromaFormat(sps.profile)) {
        uint32_t chroma = in.unsignedGolomb(3);
        if (chroma == 3)
            in.flag();        // separate_colour_plane_flag
        in.unsignedGolomb(6); // bit_depth_luma_minus8
        in.unsignedGolomb(6); // bit_depth_chroma_minus8
        in.flag();            // qpprime_y_zero_transform_bypass_flag
        if (in.flag())        // seq_scaling_matrix_present_flag
            for (int i = 0; i < (chroma == 3 ? 12 : 8) && !in.failed(); ++i)
                if (in.flag()) // seq_scaling_list_present_flag
                    skipScalingList(in, i < 6 ? 16 : 64);
    }
    in.unsignedGolomb(12); // log2_max_frame_num_minus4
    sps.pictureOrderCountType = int(in.unsignedGolomb(2));
    if (sps.pictureOrderCountType == 0) {
        in.unsignedGolomb(12); // log2_max_pic_order_cnt_lsb_minus4
    } else if (sps.pictureOrderCountType == 1) {
        in.flag();                               // delta_pic_order_always_zero_flag
        in.signedGolomb(INT32_MAX);              // offset_for_non_ref_pic
        in.signedGolomb(INT32_MAX);              // offset_for_top_to_bottom_field
        uint32_t cycle = in.unsignedGolomb(255); // num_ref_frames_in_pic_order_cnt_cycle
        for (uint32_t i = 0; i < cycle && !in.failed(); ++i)
            in.signedGolomb(INT32_MAX); // offset_for_ref_frame
    }
    in.unsignedGolomb(mostFrames);     // max_num_ref_frames
    in.flag();                         // gaps_in_frame_num_value_allowed_flag
    in.unsignedGolomb(UINT32_MAX - 1); // pic_width_in_mbs_minus1
    in.unsignedGolomb(UINT32_MAX - 1); // pic_height_in_map_units_minus1
    if (!in.flag())                    // frame_mbs_only_flag
        in.flag();                     // mb_adaptive_frame_field_flag
    in.flag();                         // direct_8x8_inference_flag
    if (in.flag())                     // frame_cropping_flag
        for (int i = 0; i < 4; ++i)
            in.unsignedGolomb(UINT32_MAX - 1);
    sps.vuiPresent = in.flag();
    if (sps.vuiPresent)
        readVui(in, sps);
    if (in.failed())
        return std::nullopt;
    return sps;
}

bool SequenceParameterSet::mayReorder() const {
    if (pictureOrderCountType == 2)
        return false;
    return !(vuiPresent && bitstreamRestriction && maxNumReorderFrames == 0);
}

std::optional<Bytes> SequenceParameterSet::withoutBitstreamRestriction(ByteView unit) {
    auto sps = parse(unit);
    if (!sps || !sps->vuiPresent)
        return std::nullopt;
    Bytes rbsp = unescape(unit.subspan(1));
    size_t cut = sps->restrictionFlagBit;
    Bytes out(rbsp.begin(), rbsp.begin() + ptrdiff_t(cut / 8));
    uint32_t last = cut % 8 ? rbsp[cut / 8] >> (8 - cut % 8) : 0; // the bits before the flag
    int count = int(cut % 8);
    // bitstream_restriction_flag 0, then the rbsp trailing bits: a one and zeros to the byte's end.
    auto put = [&](uint32_t bit) {
        last = last << 1 | bit;
        if (++count == 8) {
            out.push_back(uint8_t(last));
            last = 0;
            count = 0;
        }
    };
    put(0);
    put(1);
    while (count != 0)
        put(0);
    Bytes escaped = escape(out);
    Bytes result{unit[0]};
    result.insert(result.end(), escaped.begin(), escaped.end());
    return result;
}

} // namespace tavlo
