/*
 * Tests WebRtcIngest without a browser, once with real media and otherwise with SDP text alone.
 * For the media test, Sender runs a GStreamer pipeline that makes an offer, takes the ingest's
 * answer and streams encoded colour bars, which a DecodingSink decodes for comparison. The other
 * tests assemble offers from browserOffer, videoLine and payload, then compare the reason for a
 * refusal or the lines of the answer. A Sender's offer() has to come before take(), because an
 * answer only applies to a local offer already set. GStreamer's callbacks reach the test thread
 * through two flags guarded by one mutex and condition variable.
 */
#include "TavloCore/webrtc/WebRtcIngest.h"

#include "DecodingSink.h"
#include "NetworkIsolation.h"
#include "TavloCore/protocol/AnnexB.h"
#include "support/ErrorOf.h"
#include "video/VideoSupport.h"

#include <gst/gst.h>
#include <gtest/gtest.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace tavlo;
using namespace tavlo::test;

namespace tavlo {
// GoogleTest finds PrintTo through the value's namespace, so these overloads have to be in tavlo
// and not in the unnamed namespace below. With them a failed comparison prints words instead of a
// raw enum value.
void PrintTo(WebRtcIngest::Failure failure, std::ostream* out) {
    *out << describe(failure);
}
void PrintTo(Decoder::Codec codec, std::ostream* out) {
    *out << describe(codec);
}
} // namespace tavlo

namespace {

// A browser's stand-in: colour bars from videotestsrc, encoded and sent by a send-only webrtcbin. Key
// frames only at the start and when asked for.
class Sender {
public:
    // Builds the pipeline from text and connects both handlers before it starts playing, so
    // neither notification can be missed. The handlers hold a bare `this`, which ties the
    // pipeline's running time to the object's lifetime.
    explicit Sender(Decoder::Codec codec) {
        gst_init(nullptr, nullptr);
        // One slice a frame: this GStreamer's H.264 payloader loses slices of x264's sliced frames.
        std::string encoder =
            codec == Decoder::Codec::h264
                ? "x264enc tune=zerolatency sliced-threads=false speed-preset=ultrafast key-int-max=100000 ! "
                  "video/x-h264,profile=constrained-baseline ! rtph264pay config-interval=-1 "
                  "aggregate-mode=zero-latency ! application/x-rtp,media=video,encoding-name=H264,payload=102"
                : "vp8enc deadline=1 keyframe-max-dist=100000 ! rtpvp8pay ! "
                  "application/x-rtp,media=video,encoding-name=VP8,payload=96";
        // At 30 frames a second a key frame distance of 100000 is about 55 minutes, so no periodic
        // key frame falls within the test and mimics an answered request.
        std::string description = "videotestsrc is-live=true pattern=smpte ! "
                                  "video/x-raw,width=320,height=240,framerate=30/1 ! " +
                                  encoder + " ! webrtcbin name=send bundle-policy=max-bundle";
        GError* error = nullptr;
        // GStreamer can set the error and still return a pipeline, so the error is reported and
        // freed on its own.
        pipeline_ = gst_parse_launch(description.c_str(), &error);
        EXPECT_EQ(error, nullptr) << (error ? error->message : "");
        if (error)
            g_error_free(error);
        // The lookup returns a reference of its own, which the destructor gives back separately
        // from the pipeline's.
        webrtc_ = gst_bin_get_by_name(GST_BIN(pipeline_), "send");
        // The notification carries no value and fires for each change of state, so the handler
        // reads the property and signals only on COMPLETE. The unary plus turns the lambda into
        // the plain function pointer that G_CALLBACK casts.
        g_signal_connect(webrtc_, "notify::ice-gathering-state",
                         G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
                             GstWebRTCICEGatheringState state;
                             g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
                             if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
                                 static_cast<Sender*>(data)->signal(&Sender::gathered_);
                         }),
                         this);
        // Linking the encoder to webrtcbin while parsing has already created this pad. Its caps
        // arrive once the payloader has data to describe, and an offer made earlier could not name
        // the codec's parameters.
        GstPad* input = gst_element_get_static_pad(webrtc_, "sink_0");
        g_signal_connect(input, "notify::caps", G_CALLBACK(+[](GstPad*, GParamSpec*, gpointer data) {
                             static_cast<Sender*>(data)->signal(&Sender::hasCaps_);
                         }),
                         this);
        gst_object_unref(input);
        GstWebRTCRTPTransceiver* transceiver = nullptr;
        // The transceiver belonging to sink_0 would by default offer to receive as well; send-only
        // matches what a browser's camera page offers. The signal hands over a reference, hence
        // the unref.
        g_signal_emit_by_name(webrtc_, "get-transceiver", 0, &transceiver);
        if (transceiver) {
            g_object_set(transceiver, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY, nullptr);
            gst_object_unref(transceiver);
        }
        gst_element_set_state(pipeline_, GST_STATE_PLAYING);
    }

    ~Sender() {
        // Going to NULL stops the streaming threads before the references are dropped, so the
        // elements are not released while still running.
        gst_element_set_state(pipeline_, GST_STATE_NULL);
        gst_object_unref(webrtc_);
        gst_object_unref(pipeline_);
    }

    // The offer with this side's candidates, once the payloader's caps say what it sends.
    std::string offer() {
        // Each way this method can fail yields an empty string, which the test checks before it
        // goes on.
        if (!waitFor(mutex_, changed_, [&] { return hasCaps_; }))
            return {};
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc_, "create-offer", nullptr, promise);
        // webrtcbin answers these signals from its own thread; waiting on the promise makes each
        // step finish before the next begins.
        gst_promise_wait(promise);
        GstWebRTCSessionDescription* offer = nullptr;
        // The reply belongs to the promise, so the description is copied out before the promise is
        // released, and the copy is freed further down.
        gst_structure_get(gst_promise_get_reply(promise), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION,
                          &offer, nullptr);
        gst_promise_unref(promise);
        if (!offer)
            return {};
        // Setting the local description is what starts candidate gathering. The text from
        // create-offer has no candidates yet, which is why the description is read back from
        // webrtcbin once gathering is complete.
        promise = gst_promise_new();
        g_signal_emit_by_name(webrtc_, "set-local-description", offer, promise);
        gst_promise_wait(promise);
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(offer);
        if (!waitFor(mutex_, changed_, [&] { return gathered_; }))
            return {};
        GstWebRTCSessionDescription* described = nullptr;
        g_object_get(webrtc_, "local-description", &described, nullptr);
        gchar* text = gst_sdp_message_as_text(described->sdp);
        std::string out = text;
        g_free(text);
        gst_webrtc_session_description_free(described);
        return out;
    }

    // Applies the ingest's answer and returns false if the text does not parse. The description
    // takes ownership of `sdp`, so freeing the description frees both. True means webrtcbin
    // replied to the promise; whether media flows is shown by the pictures the test then waits
    // for.
    bool take(const std::string& answer) {
        GstSDPMessage* sdp = nullptr;
        if (gst_sdp_message_new_from_text(answer.c_str(), &sdp) != GST_SDP_OK)
            return false;
        auto* description = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, sdp);
        GstPromise* promise = gst_promise_new();
        g_signal_emit_by_name(webrtc_, "set-remote-description", description, promise);
        bool replied = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED;
        gst_promise_unref(promise);
        gst_webrtc_session_description_free(description);
        return replied;
    }

private:
    // One function serves both flags through a pointer to member. The flag changes under the
    // mutex, so a waiter cannot test it, miss the notification and then sleep. Flags are never
    // cleared, so repeated notifications change nothing and a late waiter returns at once.
    void signal(bool Sender::*flag) {
        std::lock_guard lock(mutex_);
        this->*flag = true;
        changed_.notify_all();
    }

    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool hasCaps_ = false;  // guarded by mutex_
    bool gathered_ = false; // guarded by mutex_
};

class WebRtcIngestTest : public testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(networkIsolation(), ""); }
};

// The colour bars' top part: seven full bars, left to right.
const Rgb bars[] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                    {255, 0, 255},   {255, 0, 0},   {0, 0, 255}};

TEST_F(WebRtcIngestTest, ABrowsersTrackArrivesAndDecodesToItsPicture) {
    for (Decoder::Codec codec : {Decoder::Codec::h264, Decoder::Codec::vp8}) {
        SCOPED_TRACE(describe(codec));
        DecodingSink sink;
        WebRtcIngest ingest(sink);
        // Set before the sender gets its answer, so the sink can already ask for key frames when
        // the first frame arrives.
        sink.ingest = &ingest;
        Sender sender(codec);
        std::string offer = sender.offer();
        ASSERT_FALSE(offer.empty());
        std::string answer = ingest.answer(offer);
        EXPECT_EQ(ingest.codec(), codec);
        ASSERT_TRUE(sender.take(answer));

        auto picture = sink.awaitPictures(10);
        ASSERT_TRUE(picture) << "ten pictures over ICE on loopback";
        // The frames that arrived must all carry the negotiated codec, not just the last one.
        EXPECT_EQ(sink.codecs(), std::set<int>{int(codec)});
        auto placement = PictureRenderer::placement(320, 240, 0, Decoder::outputWidth, Decoder::outputHeight);
        for (size_t i = 0; i < std::size(bars); ++i) {
            int x = placement.x + int((double(i) + 0.5) / std::size(bars) * placement.width);
            // The smpte pattern's full bars fill the upper two thirds of the picture, so a third
            // of the way down is their middle. Lower down lie other patches whose colours would
            // not match.
            int y = placement.y + placement.height / 3;
            Pixel p = pixelAt(*picture, x, y);
            EXPECT_NEAR(p.r, bars[i].r, 24) << "bar " << i;
            EXPECT_NEAR(p.g, bars[i].g, 24) << "bar " << i;
            EXPECT_NEAR(p.b, bars[i].b, 24) << "bar " << i;
        }

        // A key-frame request reaches the encoder, and a second one at once is held back. The sink's own
        // requests (if its first frame was no key frame) can hold the first one back for a second.
        for (int tries = 0; !ingest.requestKeyFrame(); ++tries) {
            // A hundred tries 50 ms apart give the hold-back about five seconds to pass, well over
            // the one second it may last.
            ASSERT_LT(tries, 100) << "no request goes out";
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        int keys = sink.keys();
        // This call follows the accepted one directly, so it falls within the hold-back and has to
        // return false.
        EXPECT_FALSE(ingest.requestKeyFrame());
        EXPECT_TRUE(sink.awaitKeysAbove(keys)) << "a key frame after the request";
    }
}

// A browser's offer as Chromium writes it (send-only video, no candidates), around `video`: the m= line
// and the payload types' lines.
std::string browserOffer(const std::string& video) {
    // The attributes after `video` belong to the m= line that `video` opens. With an empty `video`
    // there is no m= line at all and they become session attributes, which is how the "no media"
    // case is made.
    return "v=0\r\n"
           "o=- 4611731400430051336 2 IN IP4 127.0.0.1\r\n"
           "s=-\r\n"
           "t=0 0\r\n"
           "a=group:BUNDLE 0\r\n"
           "a=extmap-allow-mixed\r\n"
           "a=msid-semantic: WMS stream\r\n" +
           video +
           "c=IN IP4 0.0.0.0\r\n"
           "a=rtcp:9 IN IP4 0.0.0.0\r\n"
           "a=ice-ufrag:Hp0t\r\n"
           "a=ice-pwd:7fGXZ0WnS4Lh1kXbzq7nMdFQ\r\n"
           "a=ice-options:trickle\r\n"
           "a=fingerprint:sha-256 "
           "3A:1F:B0:6C:5E:22:90:4D:7B:11:A8:C3:0F:66:E2:19:84:5D:3B:77:C0:2E:91:AF:46:08:D5:6B:E1:3C:9A:"
           "7F\r\n"
           "a=setup:actpass\r\n"
           "a=mid:0\r\n"
           "a=extmap:1 urn:ietf:params:rtp-hdrext:toffset\r\n"
           "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01\r\n"
           "a=extmap:4 urn:3gpp:video-orientation\r\n"
           "a=sendonly\r\n"
           "a=msid:stream track\r\n"
           "a=rtcp-mux\r\n"
           "a=rtcp-rsize\r\n"
           "a=ssrc:2838234271 cname:UhvjEAdCaGvx2zj6\r\n";
}

// The lines of one payload type: rtpmap, the feedback a browser offers, fmtp, and its RTX twin.
std::string payload(int pt, const std::string& rtpmap, const std::string& fmtp, int rtx) {
    // For example payload(96, "VP8/90000", "", 97) gives eight lines: the rtpmap for 96, five
    // rtcp-fb lines, no fmtp since that text is empty, then the rtpmap for 97 and "a=fmtp:97
    // apt=96", which ties the retransmissions to 96.
    std::string p = std::to_string(pt);
    std::string lines = "a=rtpmap:" + p + " " + rtpmap + "\r\n";
    for (const char* feedback : {"goog-remb", "transport-cc", "ccm fir", "nack", "nack pli"})
        lines += "a=rtcp-fb:" + p + " " + feedback + "\r\n";
    if (!fmtp.empty())
        lines += "a=fmtp:" + p + " " + fmtp + "\r\n";
    lines += "a=rtpmap:" + std::to_string(rtx) + " rtx/90000\r\n";
    lines += "a=fmtp:" + std::to_string(rtx) + " apt=" + p + "\r\n";
    return lines;
}

const std::string vp8 = payload(96, "VP8/90000", "", 97);
// The H.264 entries differ in two fields besides their numbers. A profile-level-id starting with
// 64 is High and one starting with 42e0 is constrained baseline; packetization-mode 0 permits only
// one NAL unit per packet, while 1 also allows fragments.
const std::string highH264 =
    payload(100, "H264/90000", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f", 101);
const std::string baselineH264 =
    payload(102, "H264/90000", "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f", 103);
// Same profile as baselineH264, so when this one is refused the packetization mode is the reason.
const std::string singleNalH264 =
    payload(104, "H264/90000", "level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f", 105);
const std::string av1 = payload(45, "AV1/90000", "", 46);
const std::string h265 = payload(49, "H265/90000", "", 50);

std::string videoLine(const std::string& pts) {
    // Port 9 is the customary placeholder in an offer whose real addresses come from ICE. `pts`
    // lists the payload types in order of preference.
    return "m=video 9 UDP/TLS/RTP/SAVPF " + pts + "\r\n";
}

// The lines of `sdp` that start with `prefix`.
std::vector<std::string> linesStarting(const std::string& sdp, const std::string& prefix) {
    std::vector<std::string> found;
    size_t begin = 0;
    while (begin < sdp.size()) {
        size_t end = sdp.find("\r\n", begin);
        // A last line without a line break runs to the end of the text; `begin` then lands past
        // the end and the loop stops.
        if (end == std::string::npos)
            end = sdp.size();
        std::string line = sdp.substr(begin, end - begin);
        // Only a match at position 0 counts. Callers end a prefix with a space where a longer
        // number could otherwise match too.
        if (line.rfind(prefix, 0) == 0)
            found.push_back(line);
        begin = end + 2;
    }
    return found;
}

// For tests that stop at the answer: nothing is connected to send media, so there is nothing to
// handle.
class NoFrames : public WebRtcSink {
public:
    void received(Decoder::Codec, ByteView, int64_t, bool) override {}
    void ended() override {}
};

TEST_F(WebRtcIngestTest, AnOfferItCannotAnswerIsRefusedWithItsReason) {
    struct Case {
        const char* name;
        std::string offer;
        WebRtcIngest::Failure failure;
    };
    // The rows go from text that is no SDP, through SDP without video, to video in no form the
    // ingest takes. The last two offer H.264 itself, so recognising the codec's name is not
    // enough: its profile and packetization mode count as well.
    const Case cases[] = {
        {"empty", "", WebRtcIngest::Failure::malformedOffer},
        {"no SDP at all", "POST /whip HTTP/1.1\r\n\r\n{\"sdp\": 1}", WebRtcIngest::Failure::malformedOffer},
        {"no media", browserOffer(""), WebRtcIngest::Failure::noVideo},
        {"audio only", browserOffer("m=audio 9 UDP/TLS/RTP/SAVPF 111\r\na=rtpmap:111 opus/48000/2\r\n"),
         WebRtcIngest::Failure::noVideo},
        {"only AV1", browserOffer(videoLine("45 46") + av1), WebRtcIngest::Failure::unsupportedCodec},
        {"only H.265", browserOffer(videoLine("49 50") + h265), WebRtcIngest::Failure::unsupportedCodec},
        {"only H.264 high profile", browserOffer(videoLine("100 101") + highH264),
         WebRtcIngest::Failure::unsupportedCodec},
        {"only H.264 in single NAL units", browserOffer(videoLine("104 105") + singleNalH264),
         WebRtcIngest::Failure::unsupportedCodec},
    };
    for (const Case& c : cases) {
        NoFrames sink;
        // A fresh ingest for each row keeps one refusal from influencing the next.
        WebRtcIngest ingest(sink);
        EXPECT_EQ(errorOf<WebRtcIngest::Failure>([&] { ingest.answer(c.offer); }), c.failure) << c.name;
    }
}

TEST_F(WebRtcIngestTest, TheAnswerKeepsTheOffersFeedbackAndRetransmission) {
    struct Case {
        const char* name;
        std::string offer;
        Decoder::Codec codec;
        int pt, rtx;
        std::string profile; // in the answer's fmtp, when H.264
    };
    // The first row shows that the order of the offer does not decide: constrained baseline H.264
    // wins although VP8 and High profile come before it. In the second the only H.264 is in single
    // NAL units, so VP8 is chosen.
    const Case cases[] = {
        {"VP8 first, then high and constrained baseline H.264",
         browserOffer(videoLine("96 97 100 101 102 103") + vp8 + highH264 + baselineH264),
         Decoder::Codec::h264, 102, 103, "profile-level-id=42e01f"},
        {"VP8 and H.264 in single NAL units", browserOffer(videoLine("96 97 104 105") + vp8 + singleNalH264),
         Decoder::Codec::vp8, 96, 97, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NoFrames sink;
        WebRtcIngest ingest(sink);
        std::string answer = ingest.answer(c.offer);
        EXPECT_EQ(ingest.codec(), c.codec);
        std::string pt = std::to_string(c.pt), rtx = std::to_string(c.rtx);
        auto media = linesStarting(answer, "m=video ");
        ASSERT_EQ(media.size(), 1u) << answer;
        // regex_match has to cover the whole line, so it must end in exactly the chosen type and
        // its RTX twin, such as "102 103". One more payload type from the offer would fail it.
        EXPECT_TRUE(
            std::regex_match(media[0], std::regex("m=video [0-9]+ UDP/TLS/RTP/SAVPF " + pt + " " + rtx)))
            << media[0];
        // The lines are compared whole, so "nack pli" cannot stand in for a missing "nack".
        auto feedback = linesStarting(answer, "a=rtcp-fb:" + pt + " ");
        for (const char* wanted : {"transport-cc", "nack", "nack pli"})
            EXPECT_NE(std::find(feedback.begin(), feedback.end(), "a=rtcp-fb:" + pt + " " + wanted),
                      feedback.end())
                << wanted << "\n"
                << answer;
        // The answer has to keep the offer's id 3, because header extensions are matched by the
        // ids agreed on.
        EXPECT_EQ(linesStarting(
                      answer,
                      "a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01")
                      .size(),
                  1u)
            << answer;
        EXPECT_EQ(linesStarting(answer, "a=rtpmap:" + rtx + " rtx/90000").size(), 1u) << answer;
        EXPECT_EQ(linesStarting(answer, "a=fmtp:" + rtx + " apt=" + pt).size(), 1u) << answer;
        EXPECT_EQ(linesStarting(answer, "a=recvonly").size(), 1u) << answer;
        EXPECT_FALSE(linesStarting(answer, "a=candidate:").empty()) << "candidates gathered before answering";
        // The VP8 row's offer has no fmtp for 96, so this line has to come from the ingest, which
        // uses it to pass the start bitrate.
        auto fmtp = linesStarting(answer, "a=fmtp:" + pt + " ");
        ASSERT_EQ(fmtp.size(), 1u) << answer;
        EXPECT_NE(fmtp[0].find("x-google-start-bitrate=" + std::to_string(WebRtcIngest::startBitrate)),
                  std::string::npos)
            << fmtp[0];
        EXPECT_EQ(fmtp[0].find("ssrc-"), std::string::npos) << "the offer's own lines stay out: " << fmtp[0];
        EXPECT_TRUE(linesStarting(answer, "a=extmap:4 ").empty())
            << "the browser turns its pictures itself when the orientation extension is left out";
        if (!c.profile.empty()) {
            EXPECT_NE(fmtp[0].find(c.profile), std::string::npos) << fmtp[0];
        }
    }
}

} // namespace
