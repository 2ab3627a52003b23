#include "MirrorServer.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <variant>

#include <fmt/format.h>

#include "AdbStream.h"
#include "H264Encoder.h"
#include "MirrorControl.h"
#include "PhoneDevice.h"
#include "PhoneScreen.h"
#include "PhoneShell.h"
#include "PhoneState.h"
#include "foundation/Overloaded.h"
#include "foundation/Text.h"
#include "foundation/ThreadStart.h"

namespace tolvane::androiddevice {

namespace {

constexpr const char* serverVersion = "5.0.1";
constexpr std::uint32_t h264CodecId = 0x68323634;
// A test sets this property to a number of bytes to flood the video with
// (see flood); it reads 0 again once they have gone.
constexpr const char* floodProperty = "debug.tolvane.mirror.flood";
// The flood's encoder keeps its pictures of noise whole.
constexpr int floodBitRate = 100000000;
// A test sets this property to a number of milliseconds for the control
// connection to take over each message before acting on it, as a phone
// busy with other work does.
constexpr const char* inputDelayProperty = "debug.tolvane.mirror.input_delay";

// The phone's H.264 encoders, the hardware's first, as the media codec list
// names them; the server takes one by name.
constexpr const char* videoEncoders[] = {"c2.android.avc.encoder", "OMX.google.h264.encoder"};

struct ServerOptions {
    std::string socketName = "scrcpy";
    bool video = true;
    // Audio is on unless a client turns it off, as clients send only the
    // options that differ from the defaults: the phone can't capture its
    // audio, so the audio socket only says that it is disabled, and the
    // video goes on.
    bool audio = true;
    bool control = true;
    std::optional<int> maxSize;
    int bitRate = 8000000;
    int maxFps = 0;
    bool listApps = false;  // print the installed apps and quit
    bool listEncoders = false;
    bool listDisplays = false;
    // The computer connects to the server (forward), or the server to the
    // computer through adb reverse.
    bool tunnelForward = false;
    // What the server frames its sockets with; raw_stream=true drops them all.
    bool sendDummyByte = true;   // the forward tunnel's greeting
    bool sendDeviceMeta = true;  // the device's name on the first socket
    bool sendCodecMeta = true;   // the codec's id on the video socket
    bool sendFrameMeta = true;   // each packet's header, and the session packets
    std::vector<std::string> warnings;  // options the server does not know, logged and let be
};

std::optional<long long> decimal(const std::string& text) {
    if (text.empty() || text.size() > 12 || text.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
    return std::stoll(text);
}

// The options of a launch, or the error line that refuses it.
std::variant<ServerOptions, std::string> parseOptions(const std::vector<std::string>& arguments) {
    if (arguments.empty() || arguments[0] != serverVersion)
        return fmt::format("The server version ({}) does not match the client ({})", serverVersion,
                           arguments.empty() ? std::string() : arguments[0]);
    ServerOptions options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto& a = arguments[i];
        const auto equals = a.find('=');
        if (equals == std::string::npos) return "Invalid server option: " + a;
        const std::string key = a.substr(0, equals), value = a.substr(equals + 1);
        auto flag = [&](bool& into) {
            if (value != "true" && value != "false") return false;
            into = value == "true";
            return true;
        };
        bool ignored = false;
        bool good = true;
        if (key == "scid") {
            good = !value.empty() && value.size() <= 8 && value.find_first_not_of("0123456789abcdef") == std::string::npos &&
                   std::stoul(value, nullptr, 16) < 0x80000000UL;
            options.socketName = "scrcpy_" + value;
        } else if (key == "log_level") {
            good = value == "verbose" || value == "debug" || value == "info" || value == "warn" || value == "error";
        } else if (key == "tunnel_forward") {
            good = flag(options.tunnelForward);
        } else if (key == "audio") {
            good = flag(options.audio);
        } else if (key == "audio_codec") {
            good = value == "opus" || value == "aac" || value == "flac" || value == "raw";
        } else if (key == "audio_source") {
            good = value == "output" || value == "playback" || value == "mic" || value == "mic-unprocessed" ||
                   value == "mic-camcorder" || value == "mic-voice-recognition" || value == "mic-voice-communication" ||
                   value == "voice-call" || value == "voice-call-uplink" || value == "voice-call-downlink" ||
                   value == "voice-performance";
        } else if (key == "audio_bit_rate") {
            auto n = decimal(value);
            good = n && *n > 0 && *n <= 0x7fffffff;
        } else if (key == "audio_dup") {
            good = flag(ignored);
        } else if (key == "video_codec") {
            if (value != "h264") return "Video codec not supported: " + value;
        } else if (key == "video_encoder") {
            if (std::find(std::begin(videoEncoders), std::end(videoEncoders), value) == std::end(videoEncoders))
                return "Video encoder '" + value + "' for h264 not found";
        } else if (key == "list_encoders") {
            good = flag(options.listEncoders);
        } else if (key == "list_displays") {
            good = flag(options.listDisplays);
        } else if (key == "video") {
            good = flag(options.video);
        } else if (key == "control") {
            good = flag(options.control);
        } else if (key == "list_apps") {
            good = flag(options.listApps);
        } else if (key == "send_dummy_byte") {
            good = flag(options.sendDummyByte);
        } else if (key == "send_device_meta") {
            good = flag(options.sendDeviceMeta);
        } else if (key == "send_codec_meta") {
            good = flag(options.sendCodecMeta);
        } else if (key == "send_frame_meta") {
            good = flag(options.sendFrameMeta);
        } else if (key == "raw_stream") {
            bool raw = false;
            good = flag(raw);
            if (raw) options.sendDummyByte = options.sendDeviceMeta = options.sendCodecMeta = options.sendFrameMeta = false;
        } else if (key == "clipboard_autosync" || key == "keep_active") {
            good = flag(ignored);
        } else if (key == "max_fps" || key == "video_bit_rate" || key == "max_size") {
            auto n = decimal(value);
            good = n && *n <= 0x7fffffff && (*n > 0 || key == "max_size");
            if (good && key == "max_fps") options.maxFps = int(*n);
            if (good && key == "video_bit_rate") options.bitRate = int(*n);
            if (good && key == "max_size" && *n > 0) options.maxSize = int(*n);
        } else {
            // A newer or older computer's option: the server says so and goes on.
            options.warnings.push_back("Unknown server option: " + key);
        }
        if (!good) return fmt::format("Invalid value for {}: {}", key, value);
    }
    if (!options.video && !options.audio && !options.control && !options.listApps && !options.listEncoders &&
        !options.listDisplays)
        return "Nothing to do: neither video nor control";
    return options;
}

void putU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
    out.push_back(std::uint8_t(v >> 8));
    out.push_back(std::uint8_t(v));
}
void putU32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    putU16(out, std::uint16_t(v >> 16));
    putU16(out, std::uint16_t(v));
}
void putU64(std::vector<std::uint8_t>& out, std::uint64_t v) {
    putU32(out, std::uint32_t(v >> 32));
    putU32(out, std::uint32_t(v));
}

// The size of the video for a display of this size: within max_size on its
// longer side, both sides even as the encoder needs them.
std::pair<int, int> videoSize(int width, int height, std::optional<int> maxSize) {
    double w = width, h = height;
    if (maxSize && std::max(w, h) > *maxSize) {
        const double f = double(*maxSize) / std::max(w, h);
        w *= f;
        h *= f;
    }
    return {std::max(2, int(w) & ~1), std::max(2, int(h) & ~1)};
}

class MirrorSession : public std::enable_shared_from_this<MirrorSession> {
public:
    MirrorSession(PhoneDevice& phone, ServerOptions options) : phone_(phone), options_(std::move(options)) {}

    // A new connection to the server's socket: its handler, or none when
    // the server takes no more.
    ServiceHandler accept() {
        std::lock_guard lock(mutex_);
        if (ended_ || offered_ >= wanted()) return nullptr;
        const std::size_t turn = offered_++;
        return [self = shared_from_this(), turn](AdbStream& stream) { self->serve(stream, turn); };
    }

    // Runs the session until the computer goes or the launching shell ends.
    void run(ShellIO& io) {
        std::unique_lock lock(mutex_);
        if (options_.tunnelForward) {
            // The greeting byte tells the computer that the server is there:
            // adb would close a forwarded connection that reached nobody.
            if (!waitFor(lock, io, [&] { return !streams_.empty(); })) return finish(lock);
            AdbStream* first = streams_[0];
            lock.unlock();
            const std::uint8_t greeting = 0;
            if (options_.sendDummyByte) first->write(std::span(&greeting, 1));
            lock.lock();
        } else {
            // Through adb reverse the server connects, one socket after the
            // other, so the computer takes them in the order it expects.
            for (std::size_t i = 0; i < wanted(); ++i) {
                lock.unlock();
                auto handler = accept();
                const bool connected = handler && phone_.connectReverse(options_.socketName, std::move(handler));
                if (!connected) end(fmt::format("Could not connect to localabstract:{}: Connection refused", options_.socketName));
                lock.lock();
                if (!connected || !waitFor(lock, io, [&] { return streams_.size() > i; })) return finish(lock);
            }
        }
        if (!waitFor(lock, io, [&] { return streams_.size() >= wanted(); })) return finish(lock);
        // The sockets come video, audio, control, each when asked for.
        AdbStream* first = streams_[0];
        std::size_t next = 0;
        AdbStream* video = options_.video ? streams_[next++] : nullptr;
        AdbStream* audio = options_.audio ? streams_[next++] : nullptr;
        AdbStream* control = options_.control ? streams_[next] : nullptr;
        audio_ = audio;
        lock.unlock();

        std::vector<std::uint8_t> meta;
        if (options_.sendDeviceMeta) {
            const auto model = phone_.state().options().model;
            meta.resize(64, 0);
            std::memcpy(meta.data(), model.data(), std::min<std::size_t>(63, model.size()));
        }
        if (video && options_.sendCodecMeta) putU32(meta, h264CodecId);
        if (!meta.empty()) first->write(meta);
        if (audio) {
            // The codec id 0: the audio stream is disabled, not failed, and
            // stays open with nothing more on it.
            if (options_.sendCodecMeta) {
                std::vector<std::uint8_t> disabled;
                putU32(disabled, 0);
                audio->write(disabled);
            }
            io.err("[server] WARN: Audio disabled: this device can't capture its audio\n");
        }
        if (video) videoThread_ = OwnThread([this, video] { streamVideo(*video); });
        if (control) controlThread_ = OwnThread([this, control] { takeControl(*control); });

        lock.lock();
        waitFor(lock, io, [&] { return false; });
        finish(lock);
    }

    // A control message that ended the session, for the server's output.
    std::string error() const {
        std::lock_guard lock(mutex_);
        return error_;
    }

private:
    std::size_t wanted() const {
        return (options_.video ? 1 : 0) + (options_.audio ? 1 : 0) + (options_.control ? 1 : 0);
    }

    // Waits until the condition holds; false when the session ended first
    // (a connection closed, a reader gave up, or the shell hung up).
    template <typename Condition>
    bool waitFor(std::unique_lock<std::mutex>& lock, ShellIO& io, Condition condition) {
        for (;;) {
            if (condition()) return true;
            if (stopping_) return false;
            // The computer may let the disabled audio socket go.
            for (auto* s : streams_)
                if (s != audio_ && s->isClosed()) return false;
            lock.unlock();
            const bool hungUp = io.hungUp();
            lock.lock();
            if (hungUp) return false;
            changed_.wait_for(lock, std::chrono::milliseconds(100));
        }
    }

    void finish(std::unique_lock<std::mutex>& lock) {
        stopping_ = true;
        auto streams = streams_;
        lock.unlock();
        for (auto* s : streams) s->close();
        phone_.state().noteChange();
        if (videoThread_.joinable()) videoThread_.join();
        if (controlThread_.joinable()) controlThread_.join();
        lock.lock();
        ended_ = true;
        changed_.notify_all();
        // The handlers hold the streams; they go once they see the end.
        changed_.wait(lock, [&] { return serving_ == 0; });
    }

    // The connection accepted `turn`-th: each stream runs on a thread of its
    // own, and they take their places in the order they were accepted, as a
    // real server's sockets are accepted one after the other.
    void serve(AdbStream& stream, std::size_t turn) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return ended_ || streams_.size() == turn; });
        if (ended_) return;
        streams_.push_back(&stream);
        ++serving_;
        changed_.notify_all();
        changed_.wait(lock, [&] { return ended_; });
        --serving_;
        changed_.notify_all();
    }

    void end(std::string error = {}) {
        std::lock_guard lock(mutex_);
        if (error_.empty()) error_ = std::move(error);
        stopping_ = true;
        changed_.notify_all();
    }

    bool stopping() {
        std::lock_guard lock(mutex_);
        return stopping_;
    }

    void streamVideo(AdbStream& stream) {
        auto& state = phone_.state();
        auto& screen = phone_.screen();
        std::unique_ptr<H264Encoder> encoder;
        int encodedTurns = -1;
        std::vector<std::uint8_t> lastPixels;
        const auto origin = std::chrono::steady_clock::now();
        auto lastFrame = origin - std::chrono::hours(1);
        std::uint64_t seen = state.changes();
        try {
            while (!stopping() && !stream.isClosed()) {
                const bool reset = resetVideo_.exchange(false);
                // The display turned: the picture is the turned screen's own.
                const int turns = displayRotation(state);
                auto picture = screen.picture();
                const auto [w, h] = videoSize(picture.width, picture.height, options_.maxSize);
                if (!encoder || reset || turns != encodedTurns || encoder->width() != w || encoder->height() != h) {
                    // A new stream: its size, its parameter sets, then a key frame.
                    encoder = std::make_unique<H264Encoder>(w, h, options_.bitRate);
                    encodedTurns = turns;
                    lastPixels.clear();
                    {
                        std::lock_guard lock(mutex_);
                        frame_ = {w, h, picture.width, picture.height};
                    }
                    std::vector<std::uint8_t> header;
                    putU32(header, 0x80000000U);
                    putU32(header, std::uint32_t(w));
                    putU32(header, std::uint32_t(h));
                    if ((options_.sendFrameMeta && !stream.write(header)) ||
                        !writePacket(stream, encoder->configuration(), 1ULL << 62))
                        break;
                }
                if (const auto bytes = decimal(state.property(floodProperty).value_or("")); bytes && *bytes > 0) {
                    if (!flood(stream, w, h, std::uint64_t(*bytes), origin)) break;
                    state.setProperty(floodProperty, "0");
                    // The screen again, as a new stream from a key frame.
                    resetVideo_ = true;
                    continue;
                }
                if (picture.pixels != lastPixels) {
                    if (options_.maxFps > 0) {
                        const auto next = lastFrame + std::chrono::microseconds(1000000 / options_.maxFps);
                        if (std::chrono::steady_clock::now() < next) std::this_thread::sleep_until(next);
                    }
                    lastFrame = std::chrono::steady_clock::now();
                    const auto us = std::chrono::duration_cast<std::chrono::microseconds>(lastFrame - origin).count();
                    bool written = true;
                    for (auto& packet : encoder->encode(picture, us))
                        written = written && writePacket(stream, packet.bytes, std::uint64_t(us) | (packet.key ? 1ULL << 61 : 0));
                    if (!written) break;
                    lastPixels = std::move(picture.pixels);
                }
                // An animated screen has its next picture at its next frame.
                auto wait = std::chrono::milliseconds(100);
                if (const int rate = animationRate(state); rate > 0)
                    wait = std::min(wait, std::chrono::ceil<std::chrono::milliseconds>(
                                              nextAnimationFrame(rate) - std::chrono::steady_clock::now()));
                seen = state.waitForChange(seen, wait);
            }
        } catch (const std::exception& e) {
            return end(std::string("Video encoding failed: ") + e.what());
        }
        end();
    }

    // A device that sends faster than the computer decodes: two key frames
    // of noise at the video's size (a quarter of a megabyte each at the
    // phone's), encoded once and sent in turn, back to back as fast as the
    // connection takes them, with growing times, until `bytes` have gone.
    // False when the session ended first.
    bool flood(AdbStream& stream, int width, int height, std::uint64_t bytes,
               std::chrono::steady_clock::time_point origin) {
        H264Encoder encoder(width, height, floodBitRate);
        ScreenPicture noise{width, height, std::vector<std::uint8_t>(std::size_t(width) * std::size_t(height) * 4)};
        // A colour by chance for each 16 x 16 block: every macroblock costs
        // bits, and every picture decodes at the video's whole size, so the
        // computer spends far longer on a frame than the connection does.
        std::uint32_t seed = 0x9e3779b9;
        for (int y = 0; y < height; y += 16)
            for (int x = 0; x < width; x += 16) {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                for (int row = y; row < std::min(y + 16, height); ++row)
                    for (int column = x; column < std::min(x + 16, width); ++column)
                        std::memcpy(&noise.pixels[(std::size_t(row) * std::size_t(width) + std::size_t(column)) * 4],
                                    &seed, 4);
            }
        std::vector<std::vector<std::uint8_t>> frames;
        for (int i = 0; i < 2; ++i)
            for (auto& packet : encoder.encode(noise, i, true)) {
                std::vector<std::uint8_t> frame;
                putU64(frame, 0);
                putU32(frame, std::uint32_t(packet.bytes.size()));
                frame.insert(frame.end(), packet.bytes.begin(), packet.bytes.end());
                frames.push_back(std::move(frame));
            }
        if (frames.empty() || !writePacket(stream, encoder.configuration(), 1ULL << 62)) return false;
        std::uint64_t sent = 0, last = 0;
        for (std::size_t i = 0; sent < bytes; ++i) {
            if (stopping()) return false;
            auto& frame = frames[i % frames.size()];
            const auto us = std::uint64_t(
                std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin).count());
            last = std::max(last + 1, us);
            for (int b = 0; b < 8; ++b) frame[std::size_t(b)] = std::uint8_t((last | 1ULL << 61) >> (56 - 8 * b));
            if (!stream.write(std::span(frame).subspan(options_.sendFrameMeta ? 0 : 12))) return false;
            sent += frame.size();
        }
        return true;
    }

    // A packet with its header (its time and flags, its length), or bare
    // when the computer asked for no frame meta.
    bool writePacket(AdbStream& stream, const std::vector<std::uint8_t>& bytes, std::uint64_t presentation) const {
        if (!options_.sendFrameMeta) return stream.write(bytes);
        std::vector<std::uint8_t> header;
        header.reserve(12 + bytes.size());
        putU64(header, presentation);
        putU32(header, std::uint32_t(bytes.size()));
        header.insert(header.end(), bytes.begin(), bytes.end());
        return stream.write(header);
    }

    // Reads the control messages as they come and acts on each in turn;
    // ends the session at the connection's end or at a message it cannot
    // frame.
    void takeControl(AdbStream& stream) {
        auto& state = phone_.state();
        auto& backlog = phone_.inputBacklog();
        struct Channel {
            InputBacklog& backlog;
            const std::uint64_t number;
            ~Channel() { backlog.close(number); }
        } channel{backlog, backlog.open([&stream] { return stream.receivedCount(); })};
        mirrorcontrol::Reader reader;
        while (auto bytes = stream.read()) {
            reader.append(*bytes);
            while (auto message = reader.next()) {
                if (const auto delay = decimal(state.property(inputDelayProperty).value_or("")); delay && *delay > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(*delay));
                if (!act(*message, stream)) return end();
                backlog.acted(channel.number, reader.consumed());
            }
            if (!reader.fault().empty()) return end(reader.fault());
        }
        end();
    }

    // Does what the message asks; false when the answer it asks for could
    // not be sent.
    bool act(const mirrorcontrol::Message& message, AdbStream& stream) {
        using namespace mirrorcontrol;
        auto& screen = phone_.screen();
        auto& state = phone_.state();
        return std::visit(
            Overloaded{
                [&](const Key& key) {
                    // A key acts as it goes down.
                    if (key.action == 0) keyDown(key.code, key.meta);
                    return true;
                },
                [&](const Text& text) {
                    screen.typeKeys(text.text);
                    return true;
                },
                [&](const Touch& m) {
                    touch(m.action, m.pointer, m.x, m.y, m.frameWidth, m.frameHeight);
                    return true;
                },
                [&](const Scroll& m) {
                    scroll(m.x, m.y, m.frameWidth, m.frameHeight, m.horizontal, m.vertical);
                    return true;
                },
                [&](const BackOrScreenOn& m) {
                    if (m.action == 0) screen.key(screen.awake() ? "KEYCODE_BACK" : "KEYCODE_WAKEUP");
                    return true;
                },
                [&](const GetClipboard&) {
                    const auto text = state.clipboard();
                    std::vector<std::uint8_t> reply{0};
                    putU32(reply, std::uint32_t(text.size()));
                    reply.insert(reply.end(), text.begin(), text.end());
                    return stream.write(reply);
                },
                [&](const SetClipboard& m) {
                    state.setClipboard(m.text);
                    if (m.paste) screen.key("KEYCODE_PASTE");
                    std::vector<std::uint8_t> reply{1};
                    putU64(reply, m.sequence);
                    return stream.write(reply);
                },
                [&](const Rotate&) {
                    // Portrait and landscape swap, and the rotation stays where it is put.
                    const int turned = (displayRotation(state) & 1) ^ 1;
                    state.putSetting("system", "accelerometer_rotation", "0");
                    state.putSetting("system", "user_rotation", std::to_string(turned));
                    return true;
                },
                [&](const KeyboardSettings&) {
                    // A page of the Settings app.
                    screen.launch("com.android.settings");
                    return true;
                },
                [&](const StartApp& m) {
                    startApp(m.name);
                    return true;
                },
                [&](const ResetVideo&) {
                    // A new stream begins with a key frame.
                    resetVideo_ = true;
                    state.noteChange();
                    return true;
                },
                // The panels: the phone has none to show. The display's power:
                // a virtual phone has no panel to darken, its mirror goes on.
                // The computer's HID devices: the virtual phone has no HID
                // input of its own for them to drive.
                [](const Ignored&) { return true; },
            },
            message);
    }

    // A named key does what it does; Ctrl+A selects the focused field's
    // text and Ctrl+V pastes the clipboard into it, as a text field does
    // with a hardware keyboard; a key that types goes into the focused field.
    void keyDown(int code, int meta) {
        constexpr int keyA = 29, keyV = 50, ctrlOn = 0x1000, altOn = 0x2;
        auto& screen = phone_.screen();
        const bool control = (meta & ctrlOn) && !(meta & altOn);
        if (code == keyA && control) {
            screen.selectAll();
            return;
        }
        if (code == keyV && control) {
            screen.key("KEYCODE_PASTE");
            return;
        }
        for (auto& [name, c] : androidKeyCodes())
            if (c == code) {
                screen.key(name);
                return;
            }
        if (auto typed = typedCharacter(code, meta)) screen.typeText(*typed);
    }

    // An app by its package, or by its label after "?" (the first whose
    // label starts so, ignoring case); "+" first force-stops it.
    void startApp(std::string name) {
        auto& screen = phone_.screen();
        const bool stopFirst = !name.empty() && name.front() == '+';
        if (stopFirst) name.erase(0, 1);
        if (!name.empty() && name.front() == '?') {
            const std::string wanted = text::lowercased(name.substr(1));
            name.clear();
            for (const auto& p : phone_.state().packages())
                if (!p.activity.empty() && text::lowercased(p.label).rfind(wanted, 0) == 0) {
                    name = p.name;
                    break;
                }
        }
        if (name.empty()) return;
        if (stopFirst) screen.forceStop(name);
        screen.launch(name);
    }

    // A wheel's turn at a position: the content under it moves as a finger
    // would move it, an eighth of the screen for a whole turn either way.
    void scroll(int x, int y, int frameWidth, int frameHeight, std::int16_t horizontal, std::int16_t vertical) {
        const auto at = screenPosition(x, y, frameWidth, frameHeight);
        if (!at || (horizontal == 0 && vertical == 0)) return;
        auto& screen = phone_.screen();
        const double dx = double(horizontal) / 0x7FFF * screen.shownWidth() / 8;
        const double dy = double(vertical) / 0x7FFF * screen.shownHeight() / 8;
        screen.swipe(at->first, at->second, at->first + dx, at->second + dy);
    }

    // A position in the frame of that size as a place on the turned screen;
    // none for one made for another frame size (the display turned since),
    // which is dropped rather than put in the wrong place.
    std::optional<std::pair<double, double>> screenPosition(int x, int y, int frameWidth, int frameHeight) {
        Frame frame;
        {
            std::lock_guard lock(mutex_);
            frame = frame_;
        }
        if (!options_.video) {
            // Without video the positions are in the turned display's pixels.
            auto& screen = phone_.screen();
            const int w = screen.shownWidth(), h = screen.shownHeight();
            frame = {w, h, w, h};
        }
        if (frameWidth != frame.width || frameHeight != frame.height || frame.width <= 0 || frame.height <= 0)
            return std::nullopt;
        return std::pair{double(x) * frame.screenWidth / frame.width, double(y) * frame.screenHeight / frame.height};
    }

    // One finger's way from down to up becomes a tap or a swipe; gestures of
    // several fingers at once have nothing to act on here.
    void touch(int action, std::uint64_t pointer, int x, int y, int frameWidth, int frameHeight) {
        const auto at = screenPosition(x, y, frameWidth, frameHeight);
        if (!at) return;
        const auto [px, py] = *at;
        if (action == 0) {
            if (!fingers_.empty()) severalFingers_ = true;
            fingers_[pointer] = {px, py, px, py};
            phone_.screen().touchDown(px, py);
            return;
        }
        auto finger = fingers_.find(pointer);
        if (finger == fingers_.end()) return;
        finger->second.x2 = px;
        finger->second.y2 = py;
        if (action != 1) return;
        const auto way = finger->second;
        fingers_.erase(finger);
        if (!severalFingers_) phone_.screen().swipe(way.x1, way.y1, way.x2, way.y2);
        if (fingers_.empty()) severalFingers_ = false;
    }

    struct Frame {
        int width = 0, height = 0;              // the video's
        int screenWidth = 0, screenHeight = 0;  // the turned screen's
    };
    struct Way {
        double x1, y1, x2, y2;
    };

    PhoneDevice& phone_;
    const ServerOptions options_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<AdbStream*> streams_;
    std::size_t offered_ = 0;
    int serving_ = 0;
    bool stopping_ = false;
    bool ended_ = false;
    std::string error_;
    Frame frame_;
    OwnThread videoThread_;
    OwnThread controlThread_;
    AdbStream* audio_ = nullptr;
    std::atomic<bool> resetVideo_{false};
    // The control thread's own.
    std::map<std::uint64_t, Way> fingers_;
    bool severalFingers_ = false;
};

}  // namespace

namespace {

// The server's first line, as it logs it on every start.
std::string deviceLine(PhoneDevice& phone) {
    const auto& state = phone.state();
    return fmt::format("[server] INFO: Device: [{}] {} {} (Android {})\n",
                       state.property("ro.product.manufacturer").value_or("Google"),
                       state.property("ro.product.brand").value_or("google"), state.options().model,
                       state.property("ro.build.version.release").value_or("15"));
}

// How long Java finds a text: in UTF-16 code units.
std::size_t javaLength(const std::string& text) {
    std::size_t units = 0;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const auto byte = static_cast<unsigned char>(text[at]);
        if ((byte & 0xC0) == 0x80) continue;
        units += byte >= 0xF0 ? 2 : 1;
    }
    return units;
}

// What the server prints for list_apps: after its device line, one message
// of the apps a launcher can start, system apps ("*") before the others
// ("-"), each group by label and then package. A label is padded to a
// 30-character column before the package; a label that fills the column
// puts the package on a line of its own, under the column.
int listInstalledApps(PhoneDevice& phone, ShellIO& io) {
    constexpr std::size_t column = 30;
    io.out(deviceLine(phone));
    io.out("[server] INFO: Processing Android apps... (this may take some time)\n");
    auto packages = phone.state().packages();
    std::erase_if(packages, [](const InstalledPackage& package) { return package.activity.empty(); });
    for (auto& package : packages)
        if (package.label.empty()) package.label = package.name;
    std::sort(packages.begin(), packages.end(), [](const InstalledPackage& a, const InstalledPackage& b) {
        if (a.system != b.system) return a.system;
        if (a.label != b.label) return a.label < b.label;
        return a.name < b.name;
    });
    std::string message = "[server] INFO: List of apps:";
    for (const auto& package : packages) {
        message += std::string("\n ") + (package.system ? "* " : "- ") + package.label;
        const auto length = javaLength(package.label);
        message += length < column ? std::string(column - length, ' ') : "\n   " + std::string(column, ' ');
        message += " " + package.name;
    }
    io.out(message + "\n");
    return 0;
}

}  // namespace

// The encoders a launch may name, one line each as the server lists them.
std::string encoderLines() {
    std::string lines;
    for (const auto* name : videoEncoders)
        lines += fmt::format("    --video-codec=h264 --video-encoder={:<32} (sw)\n", name);
    return lines;
}

int runMirrorServer(PhoneDevice& phone, const std::vector<std::string>& arguments, ShellIO& io) {
    auto parsed = parseOptions(arguments);
    if (auto* error = std::get_if<std::string>(&parsed)) {
        io.err("[server] ERROR: " + *error + "\n");
        if (error->rfind("Video encoder '", 0) == 0)
            io.err("[server] ERROR: Try to use one of the available encoders:\n" + encoderLines());
        return 1;
    }
    const auto& options = std::get<ServerOptions>(parsed);
    for (const auto& warning : options.warnings) io.err("[server] WARN: " + warning + "\n");
    if (options.listApps) return listInstalledApps(phone, io);
    if (options.listEncoders || options.listDisplays) {
        io.out(deviceLine(phone));
        std::string message;
        if (options.listEncoders)
            // The phone captures no audio, and so encodes none either.
            message += "[server] INFO: List of video encoders:\n" + encoderLines() + "[server] INFO: List of audio encoders:\n";
        if (options.listDisplays) {
            const auto& screen = phone.screen();
            message += fmt::format("[server] INFO: List of displays:\n    --display-id=0    ({}x{})\n", screen.shownWidth(),
                                   screen.shownHeight());
        }
        io.out(message);
        return 0;
    }
    auto session = std::make_shared<MirrorSession>(phone, options);
    if (options.tunnelForward && !phone.listenAbstract(options.socketName, [session] { return session->accept(); })) {
        io.err(fmt::format("[server] ERROR: Could not listen on localabstract:{}: Address already in use\n", options.socketName));
        return 1;
    }
    io.out(deviceLine(phone));
    session->run(io);
    if (options.tunnelForward) phone.closeAbstract(options.socketName);
    if (auto error = session->error(); !error.empty()) {
        io.err("[server] ERROR: " + error + "\n");
        return 1;
    }
    return 0;
}

}  // namespace tolvane::androiddevice
