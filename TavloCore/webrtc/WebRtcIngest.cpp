/*
 * Answers one WebRTC offer and passes the video that then arrives to a sink. answer() picks a
 * codec, builds a Pipeline around webrtcbin, starts a thread for its bus messages and negotiates
 * step by step, blocking until the local candidates are gathered. Received tracks come in later on
 * GStreamer's threads, through linkTrack() and deliver(). Those read codec_, so it is set before
 * the pipeline exists. Key-frame requests go the opposite way, from the appsink pad up to the
 * sender.
 */
#include "TavloCore/webrtc/WebRtcIngest.h"

#include "TavloCore/Error.h"
#include "TavloCore/Thread.h"

#include <gst/app/gstappsink.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#include <gst/video/video.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string_view>

namespace tavlo {

namespace {

// How long negotiating and gathering candidates may take: on a LAN it is well under a second.
constexpr auto negotiationTimeout = std::chrono::seconds(5);
// The jitter buffer waits at most about one frame period for late or retransmitted packets.
constexpr unsigned jitterLatencyMs = 33;

// A one-time event another thread signals, waited for with a deadline.
class Latch {
public:
    // The flag is set under the lock so that a waiter can't miss the change between testing it and
    // going to sleep. Opening twice does no harm.
    void open() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        changed_.notify_all();
    }
    // Returns at once if the latch is already open, so the event may come before the wait. False
    // means it was still closed at the deadline.
    bool wait(std::chrono::steady_clock::duration timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool open_ = false; // guarded by mutex_
};

// The reply of a webrtcbin action, or nothing when it did not come in time (the promise is then
// interrupted, so a late reply finds nobody).
GstPromise* awaitReply(const std::function<void(GstPromise*)>& action) {
    auto latch = std::make_shared<Latch>();
    // The promise owns its own share of the latch, on the heap because the callback takes a plain
    // pointer. A reply that comes after this function has timed out still finds a live latch, and
    // the destroy notification deletes the share.
    auto* held = new std::shared_ptr<Latch>(latch);
    GstPromise* promise = gst_promise_new_with_change_func(
        [](GstPromise*, gpointer data) { (*static_cast<std::shared_ptr<Latch>*>(data))->open(); }, held,
        [](gpointer data) { delete static_cast<std::shared_ptr<Latch>*>(data); });
    action(promise);
    // The latch opens on any change of the promise, also when it is interrupted or expires, so the
    // result is checked as well. By then gst_promise_wait doesn't block. On success the caller
    // owns the promise and must unref it.
    if (!latch->wait(negotiationTimeout) || gst_promise_wait(promise) != GST_PROMISE_RESULT_REPLIED) {
        gst_promise_interrupt(promise);
        gst_promise_unref(promise);
        return nullptr;
    }
    return promise;
}

struct SdpFree {
    void operator()(GstSDPMessage* message) const { gst_sdp_message_free(message); }
};
using SdpMessage = std::unique_ptr<GstSDPMessage, SdpFree>;

// Parses a payload type strictly: digits alone, one to three of them, so the value stays below
// 1000 and can't overflow. "96" gives 96; "", "-1" and "1000" give nothing.
std::optional<int> number(std::string_view text) {
    if (text.empty() || text.size() > 3)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The value of `attribute` ("rtpmap", "fmtp") for payload type `pt`: what follows "<pt> ".
std::string payloadAttribute(const GstSDPMedia* media, const char* attribute, int pt) {
    // Ends at the first null value, which marks the end of the attributes of that name. With pt
    // 96, "96 H264/90000" yields "H264/90000". A prefix that isn't a number gives an empty
    // optional, which equals no pt.
    for (guint i = 0;; ++i) {
        const char* value = gst_sdp_media_get_attribute_val_n(media, attribute, i);
        if (!value)
            return {};
        std::string_view text(value);
        size_t space = text.find(' ');
        if (space != std::string_view::npos && number(text.substr(0, space)) == pt)
            return std::string(text.substr(space + 1));
    }
}

// The value of `key` in an fmtp parameter list ("a=1;b=2"), or empty.
std::string fmtpParameter(std::string_view fmtp, std::string_view key) {
    // Takes one item per round, up to the next semicolon, and drops spaces in front of it, so
    // "a=1; b=2" works too. Keys are compared with case and the first match wins. An empty value
    // can't be told from a missing key.
    while (!fmtp.empty()) {
        size_t end = fmtp.find(';');
        std::string_view item = fmtp.substr(0, end);
        while (!item.empty() && item.front() == ' ')
            item.remove_prefix(1);
        size_t equals = item.find('=');
        if (equals != std::string_view::npos && item.substr(0, equals) == key)
            return std::string(item.substr(equals + 1));
        if (end == std::string_view::npos)
            break;
        fmtp.remove_prefix(end + 1);
    }
    return {};
}

// Compares ASCII letters without regard to the locale, as SDP encoding names may come in either
// case.
bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (g_ascii_tolower(a[i]) != g_ascii_tolower(b[i]))
            return false;
    return true;
}

// What must outlive the parsed offer: amendAnswer() needs the profile string again after the
// offer's message has been handed over and freed.
struct Choice {
    int pt;
    Decoder::Codec codec;
    std::string profileLevelId; // H.264 only, as offered
};

// H.264 the decoder takes and a browser can send in packets the depayloader reads: constrained
// baseline (profile_idc 66, which browsers send without the tools the constraint forbids) or main
// (77), in packetization mode 1. The raw fmtp decides: the SDP parser turns the profile into a name.
bool usableH264(const std::string& fmtp) {
    // A missing mode gives an empty string and is refused like any mode other than 1.
    if (fmtpParameter(fmtp, "packetization-mode") != "1")
        return false;
    std::string profile = fmtpParameter(fmtp, "profile-level-id");
    if (profile.size() != 6)
        return false;
    // The first two of six hex digits are the profile_idc: "42e01f" gives 0x42 = 66 and passes,
    // "64001f" gives 0x64 = 100 and is refused.
    std::string idc = profile.substr(0, 2);
    return equalsIgnoringCase(idc, "42") || equalsIgnoringCase(idc, "4d");
}

// The payload type to answer: the offer's first usable H.264, else its first VP8.
std::optional<Choice> choose(const GstSDPMedia* media) {
    std::optional<Choice> vp8;
    // Formats are listed in the offer's order of preference. A usable H.264 returns at once, while
    // VP8 is just remembered: for VP8 at 96 and usable H.264 at 102 the choice is 102.
    for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
        auto pt = number(gst_sdp_media_get_format(media, i));
        if (!pt)
            continue;
        std::string rtpmap = payloadAttribute(media, "rtpmap", *pt);
        // Without a slash, find gives npos and the whole text is the name; without an rtpmap the
        // name is empty and matches neither codec.
        std::string_view name = std::string_view(rtpmap).substr(0, rtpmap.find('/'));
        if (equalsIgnoringCase(name, "H264")) {
            std::string fmtp = payloadAttribute(media, "fmtp", *pt);
            if (usableH264(fmtp))
                return Choice{*pt, Decoder::Codec::h264, fmtpParameter(fmtp, "profile-level-id")};
        } else if (equalsIgnoringCase(name, "VP8") && !vp8) {
            vp8 = Choice{*pt, Decoder::Codec::vp8, {}};
        }
    }
    return vp8;
}

// The answer's fmtp for the chosen payload type with the profile the parser dropped put back and the
// start bitrate Chromium reads.
void amendAnswer(GstSDPMessage* answer, const Choice& choice) {
    for (guint m = 0; m < gst_sdp_message_medias_len(answer); ++m) {
        // The getter gives a const pointer, but the message belongs to the caller, who passed it
        // to be changed, so the media is edited in place.
        auto* media = const_cast<GstSDPMedia*>(gst_sdp_message_get_media(answer, m));
        if (std::strcmp(gst_sdp_media_get_media(media), "video") != 0)
            continue;
        std::string fmtp = payloadAttribute(media, "fmtp", choice.pt);
        std::string amended = fmtp;
        // Puts a semicolon between items but not before the first: "" becomes "b=2", "a=1" becomes
        // "a=1;b=2".
        auto add = [&](const std::string& item) { amended += (amended.empty() ? "" : ";") + item; };
        if (choice.codec == Decoder::Codec::h264 && fmtpParameter(fmtp, "profile-level-id").empty())
            add("profile-level-id=" + choice.profileLevelId);
        // A bitrate already in the answer is kept, so the parameter doesn't appear twice.
        if (fmtpParameter(fmtp, "x-google-start-bitrate").empty())
            add("x-google-start-bitrate=" + std::to_string(WebRtcIngest::startBitrate));
        std::string value = std::to_string(choice.pt) + " " + amended;
        bool replaced = false;
        for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
            const GstSDPAttribute* attribute = gst_sdp_media_get_attribute(media, a);
            if (std::strcmp(attribute->key, "fmtp") != 0 || !attribute->value)
                continue;
            std::string_view old(attribute->value);
            if (number(old.substr(0, old.find(' '))) != choice.pt)
                continue;
            // The set call copies both strings and the replace call hands them to the media, so
            // `updated` is not cleared here. `old` and `attribute` refer to the replaced entry and
            // must not be used after it, hence the break.
            GstSDPAttribute updated;
            gst_sdp_attribute_set(&updated, "fmtp", value.c_str());
            gst_sdp_media_replace_attribute(media, a, &updated);
            replaced = true;
            break;
        }
        // An answer without an fmtp line for this payload type, which VP8 usually has no need of,
        // gets a new one.
        if (!replaced)
            gst_sdp_media_add_attribute(media, "fmtp", value.c_str());
    }
}

// Of the offer's media attributes, the header extensions alone belong in the codec preference:
// webrtcbin writes the other fields (the offer's own SSRCs, candidates, feedback of other payload types)
// into the answer's fmtp, which browsers then refuse. The video orientation extension stays out too:
// without it the browser turns its pictures upright itself.
gboolean keepInPreference(GQuark field, GValue* value, gpointer) {
    // Returning FALSE removes the field from the structure. rfind with position 0 tests for a
    // prefix. An extmap field can also hold something other than a string, so its type is checked
    // before the value is read as one.
    std::string_view name = g_quark_to_string(field);
    if (name.rfind("a-", 0) == 0 || name.rfind("ssrc-", 0) == 0)
        return FALSE;
    if (name.rfind("extmap-", 0) == 0 && G_VALUE_HOLDS_STRING(value) &&
        std::string_view(g_value_get_string(value)) == "urn:3gpp:video-orientation")
        return FALSE;
    return TRUE;
}

// Copies the text so that GLib's allocation can be freed here; a null result becomes an empty
// string.
std::string text(const GstSDPMessage* message) {
    gchar* raw = gst_sdp_message_as_text(message);
    std::string out = raw ? raw : "";
    g_free(raw);
    return out;
}

void ensureGStreamer() {
    // Several ingests may start at the same time; call_once lets one initialize GStreamer and
    // makes the others wait until it is done.
    static std::once_flag once;
    std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

} // namespace

// All that lives as long as one connection. The GStreamer callbacks carry a bare pointer to it, so
// it must not move or go away while streaming threads or the loop thread still run.
struct WebRtcIngest::Pipeline {
    WebRtcIngest& owner;
    GMainContext* context = g_main_context_new();
    GMainLoop* loop = g_main_loop_new(context, FALSE);
    GstElement* pipeline = gst_pipeline_new("webrtc-ingest");
    GstElement* webrtc = gst_element_factory_make("webrtcbin", "webrtc");
    GSource* busWatch = nullptr;
    std::mutex mutex;
    GstPad* keyFrameTarget = nullptr; // guarded by mutex: the appsink pad key-frame requests go up from
    std::atomic<bool> ended{false};
    Latch gathered;

    explicit Pipeline(WebRtcIngest& owner) : owner(owner) {}

    // The state change comes first because it stops the streaming threads, which may be inside
    // linkTrack() or deliver(). After it the pad, the bus watch and the elements can be released
    // with nobody using them.
    ~Pipeline() {
        if (pipeline)
            gst_element_set_state(pipeline, GST_STATE_NULL);
        {
            std::lock_guard lock(mutex);
            if (keyFrameTarget)
                gst_object_unref(keyFrameTarget);
            keyFrameTarget = nullptr;
        }
        // Destroying detaches the watch from its context; the unref then drops the reference kept
        // here.
        if (busWatch) {
            g_source_destroy(busWatch);
            g_source_unref(busWatch);
        }
        // webrtcbin joins the pipeline as soon as both are known to exist, and is then released
        // with it. On its own it is released here just when the pipeline could not be made.
        if (pipeline)
            gst_object_unref(pipeline);
        else if (webrtc)
            gst_object_unref(webrtc);
        g_main_loop_unref(loop);
        g_main_context_unref(context);
    }

    // A bus error and a failed connection can be reported from different threads, even together.
    // The exchange lets the first one through, so the sink hears of the end at most once.
    void end() {
        if (!ended.exchange(true))
            owner.sink_.ended();
    }

    // The depayloading chain for a received video pad, ending in the appsink that feeds the sink.
    void linkTrack(GstPad* pad) {
        const bool h264 = owner.codec_ == Decoder::Codec::h264;
        // Passing TRUE exposes the depayloader's open input as the bin's own "sink" pad, used for
        // the link below. For H.264, config-interval=-1 repeats the parameter sets before each IDR
        // picture, and alignment=au makes each sample one whole picture.
        GstElement* bin = gst_parse_bin_from_description(
            h264 ? "rtph264depay ! h264parse config-interval=-1 ! "
                   "video/x-h264,stream-format=byte-stream,alignment=au ! appsink name=frames"
                 : "rtpvp8depay ! appsink name=frames",
            TRUE, nullptr);
        if (!bin) {
            end();
            return;
        }
        GstElement* frames = gst_bin_get_by_name(GST_BIN(bin), "frames");
        // Frames go out as they arrive, not at their clock time, and the state change doesn't wait
        // for a first one. A full queue blocks the stream instead of dropping, because a lost
        // frame would spoil those predicted from it.
        g_object_set(frames, "sync", FALSE, "async", FALSE, "max-buffers", 4u, "drop", FALSE, nullptr);
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink* sink, gpointer data) {
            static_cast<Pipeline*>(data)->deliver(sink);
            return GST_FLOW_OK;
        };
        gst_app_sink_set_callbacks(GST_APP_SINK(frames), &callbacks, this, nullptr);
        {
            // A later track takes over as the target for key-frame requests. The reference to the
            // old pad is dropped under the same lock that requestKeyFrame() takes to copy it.
            std::lock_guard lock(mutex);
            if (keyFrameTarget)
                gst_object_unref(keyFrameTarget);
            keyFrameTarget = gst_element_get_static_pad(frames, "sink");
        }
        gst_object_unref(frames);
        // The order matters: the bin joins the pipeline, takes on its state, and is linked last.
        // Data may flow as soon as the pads are linked, and an element that isn't active yet would
        // refuse it.
        gst_bin_add(GST_BIN(pipeline), bin);
        gst_element_sync_state_with_parent(bin);
        GstPad* input = gst_element_get_static_pad(bin, "sink");
        if (gst_pad_link(pad, input) != GST_PAD_LINK_OK)
            end();
        gst_object_unref(input);
    }

    void deliver(GstAppSink* frames) {
        // Null when the stream has ended or the appsink has stopped. Otherwise the sample is ours
        // and is released on each path below.
        GstSample* sample = gst_app_sink_pull_sample(frames);
        if (!sample)
            return;
        GstBuffer* buffer = gst_sample_get_buffer(sample);
        GstMapInfo map;
        if (buffer && gst_buffer_map(buffer, &map, GST_MAP_READ)) {
            // A view into the mapped buffer, valid until the unmap below, so the sink has to use
            // or copy the bytes before received() returns.
            ByteView frame(map.data, map.size);
            bool key;
            if (owner.codec_ == Decoder::Codec::vp8)
                key = !frame.empty() && (frame[0] & 1) == 0; // the frame tag's inverse key-frame bit
            else
                key = !GST_BUFFER_FLAG_IS_SET(buffer, GST_BUFFER_FLAG_DELTA_UNIT);
            // Timestamps are in nanoseconds: 33366666 becomes 33366 microseconds, rounded down. A
            // buffer without one is reported at 0.
            GstClockTime pts = GST_BUFFER_PTS(buffer);
            int64_t micros = GST_CLOCK_TIME_IS_VALID(pts) ? int64_t(pts / GST_USECOND) : 0;
            owner.sink_.received(owner.codec_, frame, micros, key);
            gst_buffer_unmap(buffer, &map);
        }
        gst_sample_unref(sample);
    }

    bool requestKeyFrame() {
        GstPad* target;
        {
            // Takes a reference of its own under the lock and sends the event after letting go.
            // The event runs through other elements, and linkTrack() may replace the pad meanwhile
            // without freeing the one in use.
            std::lock_guard lock(mutex);
            target = keyFrameTarget ? GST_PAD(gst_object_ref(keyFrameTarget)) : nullptr;
        }
        // No track has been linked yet, so there is nothing to send the request through.
        if (!target)
            return false;
        // Travels up through the jitter buffer to the RTP session, which sends it as a PLI or FIR.
        bool sent = gst_pad_push_event(
            target, gst_video_event_new_upstream_force_key_unit(GST_CLOCK_TIME_NONE, TRUE, 0));
        gst_object_unref(target);
        return sent;
    }
};

WebRtcIngest::WebRtcIngest(WebRtcSink& sink) : sink_(sink) {}

WebRtcIngest::~WebRtcIngest() {
    if (pipeline_) {
        // Through the loop's own context: a quit before the loop runs would be lost.
        g_main_context_invoke(
            pipeline_->context,
            [](gpointer loop) {
                g_main_loop_quit(static_cast<GMainLoop*>(loop));
                return gboolean(G_SOURCE_REMOVE);
            },
            pipeline_->loop);
        // The thread is joined before the reset because it runs on the loop and context that the
        // Pipeline destructor releases.
        if (loopThread_.joinable())
            loopThread_.join();
        pipeline_.reset(); // stopping the pipeline joins its streaming threads
    }
}

std::string WebRtcIngest::answer(const std::string& offer) {
    ensureGStreamer();
    if (pipeline_)
        fail(Failure::cannotStart); // one connection per ingest
    if (offer.empty())
        fail(Failure::malformedOffer);
    GstSDPMessage* parsed = nullptr;
    if (gst_sdp_message_new_from_text(offer.c_str(), &parsed) != GST_SDP_OK || !parsed)
        fail(Failure::malformedOffer);
    // From here each early exit frees the parsed offer. `video` below points into it.
    SdpMessage message(parsed);
    // The parser takes nearly any text; an offer has at least its version and origin lines.
    if (!gst_sdp_message_get_version(parsed) || !gst_sdp_message_get_origin(parsed)->sess_id)
        fail(Failure::malformedOffer);
    const GstSDPMedia* video = nullptr;
    // Takes the first video section that is in use; port 0 marks one as rejected or disabled in
    // SDP.
    for (guint m = 0; m < gst_sdp_message_medias_len(parsed) && !video; ++m) {
        const GstSDPMedia* media = gst_sdp_message_get_media(parsed, m);
        if (std::strcmp(gst_sdp_media_get_media(media), "video") == 0 && gst_sdp_media_get_port(media) != 0)
            video = media;
    }
    if (!video)
        fail(Failure::noVideo);
    auto choice = choose(video);
    if (!choice)
        fail(Failure::unsupportedCodec);
    // Written before any callback is connected or thread started, so linkTrack() and deliver() can
    // read it without a lock.
    codec_ = choice->codec;

    auto pipeline = std::make_unique<Pipeline>(*this);
    Pipeline& p = *pipeline;
    // Element factories give null when the plugin isn't installed, so both are checked before they
    // are used.
    if (!p.pipeline || !p.webrtc)
        fail(Failure::cannotStart);
    gst_bin_add(GST_BIN(p.pipeline), p.webrtc);
    g_object_set(p.webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, "latency", jitterLatencyMs,
                 nullptr);

    // Retransmission is negotiated but off in each new jitter buffer until asked for.
    GstElement* rtpbin = gst_bin_get_by_name(GST_BIN(p.webrtc), "rtpbin");
    if (rtpbin) {
        g_signal_connect(rtpbin, "new-jitterbuffer",
                         G_CALLBACK(+[](GstElement*, GstElement* buffer, guint, guint, gpointer) {
                             g_object_set(buffer, "do-retransmission", TRUE, "latency", jitterLatencyMs,
                                          nullptr);
                         }),
                         nullptr);
        gst_object_unref(rtpbin);
    }
    // The handlers are connected before the pipeline starts and negotiation begins, so no pad or
    // state change is missed. Source pads are those that carry received media out of webrtcbin.
    g_signal_connect(p.webrtc, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer data) {
                         if (GST_PAD_DIRECTION(pad) == GST_PAD_SRC)
                             static_cast<Pipeline*>(data)->linkTrack(pad);
                     }),
                     &p);
    g_signal_connect(p.webrtc, "notify::ice-gathering-state",
                     G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
                         GstWebRTCICEGatheringState state;
                         g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
                         if (state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE)
                             static_cast<Pipeline*>(data)->gathered.open();
                     }),
                     &p);
    g_signal_connect(p.webrtc, "notify::connection-state",
                     G_CALLBACK(+[](GstElement* webrtc, GParamSpec*, gpointer data) {
                         GstWebRTCPeerConnectionState state;
                         g_object_get(webrtc, "connection-state", &state, nullptr);
                         // A disconnected peer may come back, so just the failed state ends the
                         // ingest.
                         if (state == GST_WEBRTC_PEER_CONNECTION_STATE_FAILED)
                             static_cast<Pipeline*>(data)->end();
                     }),
                     &p);

    // The offer's own media as the codec preference, renamed so that webrtcbin matches it: then the
    // answer keeps the offer's header extensions (transport-wide congestion control) and feedback.
    GstCaps* preference = gst_sdp_media_get_caps_from_media(video, choice->pt);
    if (!preference)
        fail(Failure::cannotStart);
    gst_sdp_media_attributes_to_caps(video, preference);
    GstStructure* wanted = gst_caps_get_structure(preference, 0);
    gst_structure_set_name(wanted, "application/x-rtp");
    // Runs after the media attributes have been added, since those are what it has to thin out.
    gst_structure_filter_and_map_in_place(wanted, keepInPreference, nullptr);
    GstWebRTCRTPTransceiver* transceiver = nullptr;
    // Receive-only: the answer offers no media in return.
    g_signal_emit_by_name(p.webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY,
                          preference, &transceiver);
    gst_caps_unref(preference);
    if (!transceiver)
        fail(Failure::cannotStart);
    // Negotiates NACK for this track, the other half of retransmission: the jitter buffers set up
    // above do the asking.
    g_object_set(transceiver, "do-nack", TRUE, nullptr);
    gst_object_unref(transceiver);

    GstBus* bus = gst_element_get_bus(p.pipeline);
    // A watch created as a source can be attached to the ingest's own context, so bus errors are
    // handled on loopThread_ and don't depend on the application running a default main loop.
    p.busWatch = gst_bus_create_watch(bus);
    gst_object_unref(bus);
    g_source_set_callback(p.busWatch, G_SOURCE_FUNC(+[](GstBus*, GstMessage* message, gpointer data) {
                              if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR)
                                  static_cast<Pipeline*>(data)->end();
                              // Keeps the watch in place for later messages.
                              return gboolean(G_SOURCE_CONTINUE);
                          }),
                          &p, nullptr);
    g_source_attach(p.busWatch, p.context);

    // The move passes on ownership but not the address, so `p` and the pointers given to the
    // callbacks stay valid. A failure from here on leaves pipeline_ set: another answer() on this
    // ingest is refused, and the destructor does the cleaning up.
    pipeline_ = std::move(pipeline);
    loopThread_ = std::thread([context = p.context, loop = p.loop] {
        nameCurrentThread("webrtc-ingest");
        // Makes this the default context for GLib code that runs on the thread, and is undone
        // after the loop quits.
        g_main_context_push_thread_default(context);
        g_main_loop_run(loop);
        g_main_context_pop_thread_default(context);
    });
    // webrtcbin handles the negotiation signals below once it is running, so the start comes
    // first.
    if (gst_element_set_state(p.pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
        fail(Failure::cannotStart);

    // The description takes over the SDP message, hence release(). It is freed after the call, and
    // `video` with it, so the offer's media must not be read beyond this point.
    GstWebRTCSessionDescription* remote =
        gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, message.release());
    // Each step waits for its reply before the next, as an answer can't be made until the offer is
    // applied. With three replies and the gathering, each given 5 seconds, answer() may block for
    // about 20 seconds at worst.
    GstPromise* set = awaitReply([&](GstPromise* promise) {
        g_signal_emit_by_name(p.webrtc, "set-remote-description", remote, promise);
    });
    gst_webrtc_session_description_free(remote);
    if (!set)
        fail(Failure::cannotStart);
    gst_promise_unref(set);

    GstPromise* created = awaitReply(
        [&](GstPromise* promise) { g_signal_emit_by_name(p.webrtc, "create-answer", nullptr, promise); });
    if (!created)
        fail(Failure::cannotStart);
    GstWebRTCSessionDescription* local = nullptr;
    // The reply belongs to the promise, so the answer is copied out before the unref. The copy in
    // `local` is ours to free.
    const GstStructure* reply = gst_promise_get_reply(created);
    if (reply)
        gst_structure_get(reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &local, nullptr);
    gst_promise_unref(created);
    if (!local)
        fail(Failure::cannotStart);
    // Amended before it is set as the local description, so that webrtcbin works with the same
    // answer the browser gets.
    amendAnswer(local->sdp, *choice);
    GstPromise* applied = awaitReply([&](GstPromise* promise) {
        g_signal_emit_by_name(p.webrtc, "set-local-description", local, promise);
    });
    gst_webrtc_session_description_free(local);
    if (!applied)
        fail(Failure::cannotStart);
    gst_promise_unref(applied);

    // Setting the local description starts the gathering. The answer is returned once, with no
    // later message for further candidates, so it has to wait for all of them.
    if (!p.gathered.wait(negotiationTimeout))
        fail(Failure::cannotStart);
    // Read back from webrtcbin instead of using `local`, because this description includes the
    // gathered candidates.
    GstWebRTCSessionDescription* described = nullptr;
    g_object_get(p.webrtc, "local-description", &described, nullptr);
    if (!described)
        fail(Failure::cannotStart);
    std::string out = text(described->sdp);
    gst_webrtc_session_description_free(described);
    return out;
}

bool WebRtcIngest::requestKeyFrame() {
    if (!pipeline_)
        return false;
    auto now = std::chrono::steady_clock::now().time_since_epoch();
    int64_t nowNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
    int64_t last = lastKeyFrameRequest_.load();
    constexpr auto interval = int64_t(keyFrameRequestInterval * 1e9);
    // A negative time means no request has been made yet, so the first one passes whatever the
    // clock says.
    if (last >= 0 && nowNs - last < interval)
        return false;
    // Of two threads that read the same `last`, one succeeds in storing its time and sends. The
    // interval is claimed before sending, so it also counts when no track is there to carry the
    // request.
    if (!lastKeyFrameRequest_.compare_exchange_strong(last, nowNs))
        return false; // another thread's request just went out
    return pipeline_->requestKeyFrame();
}

// Returns string literals, which the caller must not free. "unknown" covers a value outside the
// cases listed.
const char* describe(WebRtcIngest::Failure failure) {
    switch (failure) {
    case WebRtcIngest::Failure::malformedOffer:
        return "malformedOffer";
    case WebRtcIngest::Failure::noVideo:
        return "noVideo";
    case WebRtcIngest::Failure::unsupportedCodec:
        return "unsupportedCodec";
    case WebRtcIngest::Failure::cannotStart:
        return "cannotStart";
    }
    return "unknown";
}

} // namespace tavlo
