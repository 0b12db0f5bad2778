#pragma once

#include "TavloCore/sender/StreamServerHooks.h"
#include "phone/PhoneOptions.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace tavlo {

class AudioSender;
class CaptureSource;
class H264Encoder;
class PhoneResponder;
class SavedComputers;
class StreamServer;

// The Linux phone: captures pictures, encodes them, serves them to one computer at a time and answers
// discovery, printing its connection link and its state for the person at the terminal.
class PhoneApp : public StreamServerHooks, public std::enable_shared_from_this<PhoneApp> {
public:
    explicit PhoneApp(PhoneOptions options);
    ~PhoneApp() override;

    // Runs until `stop` becomes true or the run time ends; the exit status of the program.
    int run(std::atomic<bool>& stop);

    void requestKeyFrame() override;
    void setBitrate(int bitrate) override;
    void status(const std::string& text) override;
    void failed(const std::string& reason) override;
    bool accepts(uint32_t address) override;

private:
    void captureLoop(std::atomic<bool>& stop);
    void readStandardInput(std::atomic<bool>& stop);
    void arm(const std::string& link);
    void say(const std::string& line);
    bool startAudio();

    PhoneOptions options_;
    std::mutex output_; // one line at a time on the terminal
    std::shared_ptr<H264Encoder> encoder_;
    std::shared_ptr<StreamServer> server_;
    std::shared_ptr<SavedComputers> computers_;
    std::unique_ptr<PhoneResponder> responder_;
    std::unique_ptr<CaptureSource> source_;
    std::unique_ptr<AudioSender> audio_;
};

} // namespace tavlo
