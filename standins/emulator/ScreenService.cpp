#include "emulator/ScreenService.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>

#include <algorithm>
#include <cmath>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include <grpcpp/ext/proto_server_reflection_plugin.h>
#include <grpcpp/grpcpp.h>
#include <grpcpp/security/server_credentials.h>
#include <nlohmann/json.hpp>

#include "androiddevice/PhoneDevice.h"
#include "androiddevice/PhoneScreen.h"
#include "androiddevice/PhoneState.h"
#include "emulator/EmulatorInput.h"
#include "emulator_controller.grpc.pb.h"
#include "foundation/Base64.h"
#include "foundation/Json.h"
#include "foundation/OwnerOnlyFile.h"
#include "foundation/Text.h"
#include "foundation/ThreadStart.h"

namespace tolvane::emulator {

namespace control = android::emulation::control;

namespace {

// How often the keys folder is looked at, as the real service watches it.
constexpr auto keysCheck = std::chrono::milliseconds(20);

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
using PublicKey = std::shared_ptr<EVP_PKEY>;

std::optional<std::vector<std::uint8_t>> base64URLDecode(std::string text) {
    std::replace(text.begin(), text.end(), '-', '+');
    std::replace(text.begin(), text.end(), '_', '/');
    if (text.find_first_of("=") != std::string::npos) return std::nullopt;
    while (text.size() % 4 != 0) text.push_back('=');
    return base64Decode(text);
}

std::string readFile(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A P-256 public key from its uncompressed point.
PublicKey keyFromPoint(std::span<const std::uint8_t> point) {
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM_BLD_push_utf8_string(build, OSSL_PKEY_PARAM_GROUP_NAME, "prime256v1", 0);
    OSSL_PARAM_BLD_push_octet_string(build, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
    OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(build);
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    if (!context || EVP_PKEY_fromdata_init(context) != 1 ||
        EVP_PKEY_fromdata(context, &key, EVP_PKEY_PUBLIC_KEY, params) != 1)
        key = nullptr;
    EVP_PKEY_CTX_free(context);
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
    return key ? PublicKey(key, PkeyFree()) : nullptr;
}

// A P-256 public key from a JWK's coordinates.
PublicKey keyFromJWK(const nlohmann::json& jwk) {
    if (!jwk.is_object() || jwk.value("kty", "") != "EC" || jwk.value("crv", "") != "P-256") return nullptr;
    const auto x = base64URLDecode(jwk.value("x", ""));
    const auto y = base64URLDecode(jwk.value("y", ""));
    if (!x || !y || x->size() != 32 || y->size() != 32) return nullptr;
    std::vector<std::uint8_t> point{0x04};
    point.insert(point.end(), x->begin(), x->end());
    point.insert(point.end(), y->begin(), y->end());
    return keyFromPoint(point);
}

// Whether the raw r||s signature is the key's over the text.
bool verifies(EVP_PKEY* key, std::string_view text, std::span<const std::uint8_t> raw) {
    if (!key || raw.size() != 64) return false;
    ECDSA_SIG* signature = ECDSA_SIG_new();
    ECDSA_SIG_set0(signature, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int derLength = i2d_ECDSA_SIG(signature, &der);
    ECDSA_SIG_free(signature);
    if (derLength <= 0) return false;
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    const bool good = EVP_DigestVerifyInit(context, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                      EVP_DigestVerify(context, der, std::size_t(derLength),
                                       reinterpret_cast<const unsigned char*>(text.data()), text.size()) == 1;
    EVP_MD_CTX_free(context);
    OPENSSL_free(der);
    return good;
}

// The picture in the format asked, at the size asked, nearest pixel:
// RGB888 or RGBA8888 rows, or a PNG file.
std::string pictureIn(const androiddevice::ScreenPicture& picture, control::ImageFormat::ImgFormat format, int width,
                      int height) {
    const std::size_t size = format == control::ImageFormat::RGB888 ? 3 : 4;
    std::string pixels(std::size_t(width) * std::size_t(height) * size, '\0');
    auto* out = reinterpret_cast<std::uint8_t*>(pixels.data());
    for (int y = 0; y < height; ++y) {
        const int sy = int(std::int64_t(y) * picture.height / height);
        const auto* row = picture.pixels.data() + std::size_t(sy) * std::size_t(picture.width) * 4;
        for (int x = 0; x < width; ++x) {
            const auto* pixel = row + std::size_t(std::int64_t(x) * picture.width / width) * 4;  // B, G, R, -
            if (format == control::ImageFormat::PNG) {
                std::copy(pixel, pixel + 4, out);
            } else {
                out[0] = pixel[2], out[1] = pixel[1], out[2] = pixel[0];
                if (size == 4) out[3] = 0xFF;
            }
            out += size;
        }
    }
    if (format != control::ImageFormat::PNG) return pixels;
    androiddevice::ScreenPicture scaled{width, height, std::vector<std::uint8_t>(pixels.begin(), pixels.end())};
    const auto png = androiddevice::pngOf(scaled);
    return {png.begin(), png.end()};
}

std::string headerValue(const std::multimap<grpc::string_ref, grpc::string_ref>& metadata, const char* name) {
    const auto found = metadata.find(name);
    return found == metadata.end() ? "" : std::string(found->second.data(), found->second.size());
}

}  // namespace

bool es256SignatureHolds(std::span<const std::uint8_t> point, std::string_view text,
                         std::span<const std::uint8_t> signature) {
    return verifies(keyFromPoint(point).get(), text, signature);
}

struct ScreenService::Impl final : control::EmulatorController::Service {
    androiddevice::PhoneDevice& phone;
    const ScreenServiceAuth auth;
    std::unique_ptr<grpc::Server> server;
    int boundPort = 0;
    const std::chrono::steady_clock::time_point origin = std::chrono::steady_clock::now();

    std::atomic<bool> stopping{false};
    std::mutex mutex;  // the loaded keys and the keys thread's wake-up
    std::condition_variable wake;
    std::map<std::string, PublicKey> keys;  // by kid
    OwnThread keysThread;

    const EmulatorFacts facts;
    PhoneInput input{phone.screen()};

    Impl(androiddevice::PhoneDevice& phone, ScreenServiceAuth auth, EmulatorFacts facts)
        : phone(phone), auth(std::move(auth)), facts(std::move(facts)) {}

    // ---- Keys: the JWK files of the keys folder, loaded and listed.

    void watchKeys() {
        std::optional<std::set<std::string>> listed;
        std::unique_lock lock(mutex);
        while (!stopping) {
            lock.unlock();
            auto loaded = loadKeys();
            std::set<std::string> ids;
            for (const auto& [kid, key] : loaded) ids.insert(kid);
            lock.lock();
            keys = std::move(loaded);
            if (ids != listed) {
                nlohmann::json active = {{"keys", nlohmann::json::array()}};
                for (const auto& kid : ids) active["keys"].push_back({{"kid", kid}, {"kty", "EC"}});
                try {
                    writeFileReplacing(*auth.active, writeJson(active), 0600);
                    listed = std::move(ids);
                } catch (const std::exception&) {
                    // The folder may come later; the next look tries again.
                }
            }
            wake.wait_for(lock, keysCheck, [&] { return stopping.load(); });
        }
    }

    std::map<std::string, PublicKey> loadKeys() const {
        std::map<std::string, PublicKey> loaded;
        std::error_code error;
        for (std::filesystem::directory_iterator it(*auth.keys, error), end; !error && it != end; it.increment(error)) {
            if (it->path().extension() != ".jwk") continue;
            const auto document = readJson(readFile(it->path()));
            if (!document.is_object() || !document.contains("keys") || !document["keys"].is_array()) continue;
            for (const auto& jwk : document["keys"]) {
                if (!jwk.is_object() || !jwk.contains("kid") || !jwk["kid"].is_string()) continue;
                if (auto key = keyFromJWK(jwk)) loaded[jwk["kid"].get<std::string>()] = std::move(key);
            }
        }
        return loaded;
    }

    // ---- Authorisation, as the real service checks it: before any call
    // is looked for, so a call without the right token is refused whatever
    // method it names.

    struct TokenCheck final : grpc::AuthMetadataProcessor {
        Impl& impl;
        explicit TokenCheck(Impl& impl) : impl(impl) {}
        bool IsBlocking() const override { return false; }
        grpc::Status Process(const InputMetadata& metadata, grpc::AuthContext*, OutputMetadata*,
                             OutputMetadata*) override {
            const auto header = headerValue(metadata, "authorization");
            if (header.starts_with("Bearer ")) {
                const std::string credential = header.substr(7);
                if (impl.auth.token ? credential == *impl.auth.token
                                    : impl.validToken(credential, headerValue(metadata, ":path")))
                    return grpc::Status::OK;
            }
            return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "missing or bad authorization");
        }
    };

    bool validToken(const std::string& token, const std::string& method) {
        const auto firstDot = token.find('.');
        const auto secondDot = token.find('.', firstDot == std::string::npos ? firstDot : firstDot + 1);
        if (firstDot == std::string::npos || secondDot == std::string::npos) return false;
        const auto header = base64URLDecode(token.substr(0, firstDot));
        const auto claims = base64URLDecode(token.substr(firstDot + 1, secondDot - firstDot - 1));
        const auto signature = base64URLDecode(token.substr(secondDot + 1));
        if (!header || !claims || !signature) return false;
        const auto head = readJson(std::span<const std::uint8_t>(*header));
        const auto body = readJson(std::span<const std::uint8_t>(*claims));
        if (!head.is_object() || head.value("alg", "") != "ES256" || !head.contains("kid") || !head["kid"].is_string())
            return false;
        PublicKey key;
        {
            std::lock_guard lock(mutex);
            if (auto it = keys.find(head["kid"].get<std::string>()); it != keys.end()) key = it->second;
        }
        if (!key || !verifies(key.get(), std::string_view(token).substr(0, secondDot), *signature)) return false;
        if (!body.is_object() || !body.contains("aud") || !body["aud"].is_array() || !body.contains("exp") ||
            !body["exp"].is_number_integer())
            return false;
        // The token names the methods it may call.
        const auto& audience = body["aud"];
        if (method.empty() || std::find(audience.begin(), audience.end(), method) == audience.end()) return false;
        const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                             std::chrono::system_clock::now().time_since_epoch()).count();
        return body["exp"].get<std::int64_t>() > now;
    }

    // ---- Status.

    grpc::Status getStatus(grpc::ServerContext*, const google::protobuf::Empty*,
                           control::EmulatorStatus* reply) override {
        reply->set_version(facts.version);
        reply->set_uptime(std::uint64_t(std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - origin).count()));
        reply->set_booted(phone.state().property("sys.boot_completed") == std::optional<std::string>("1"));
        auto* vm = reply->mutable_vmconfig();
        vm->set_hypervisortype(control::VmConfiguration::KVM);
        vm->set_numberofcpucores(facts.cpuCores);
        vm->set_ramsizebytes(facts.ramBytes);
        for (const auto& [key, value] : facts.hardware) {
            auto* entry = reply->mutable_hardwareconfig()->add_entry();
            entry->set_key(key);
            entry->set_value(value);
        }
        return grpc::Status::OK;
    }

    // ---- Screenshots: one, or a stream of them as the screen changes.

    // The screen now as the request asks for it; its pixels and its turns.
    std::pair<std::string, int> screenshot(const control::ImageFormat& request, control::Image& image) {
        // The picture is the turned display's own, its rotation told beside it.
        const int turns = androiddevice::displayRotation(phone.state());
        const auto picture = phone.screen().picture();
        // One side asked for: the other follows the display's shape.
        int width = int(request.width()), height = int(request.height());
        if (width > 0 && height <= 0) height = std::max(1, int(std::lround(double(width) * picture.height / picture.width)));
        else if (height > 0 && width <= 0) width = std::max(1, int(std::lround(double(height) * picture.width / picture.height)));
        else if (width <= 0 || height <= 0) width = picture.width, height = picture.height;
        auto pixels = pictureIn(picture, request.format(), width, height);
        auto* format = image.mutable_format();
        format->set_format(request.format());
        format->mutable_rotation()->set_rotation(control::Rotation::SkinRotation(turns));
        format->set_width(std::uint32_t(width));
        format->set_height(std::uint32_t(height));
        image.set_timestampus(std::uint64_t(std::chrono::duration_cast<std::chrono::microseconds>(
                                                std::chrono::steady_clock::now() - origin).count()) + 1);
        return {std::move(pixels), turns};
    }

    grpc::Status getScreenshot(grpc::ServerContext*, const control::ImageFormat* request,
                               control::Image* reply) override {
        auto [pixels, turns] = screenshot(*request, *reply);
        reply->set_image(std::move(pixels));
        reply->set_seq(1);
        return grpc::Status::OK;
    }

    grpc::Status streamScreenshot(grpc::ServerContext* context, const control::ImageFormat* request,
                                  grpc::ServerWriter<control::Image>* writer) override {
        auto& state = phone.state();
        std::uint64_t seen = state.changes();
        std::string lastPicture;
        int lastTurns = -1;
        std::uint32_t sequence = 0;
        while (!stopping && !context->IsCancelled()) {
            control::Image image;
            auto [pixels, turns] = screenshot(*request, image);
            if (pixels != lastPicture || turns != lastTurns) {
                image.set_image(pixels);
                image.set_seq(++sequence);
                if (!writer->Write(image)) break;
                lastPicture = std::move(pixels);
                lastTurns = turns;
            }
            seen = state.waitForChange(seen, std::chrono::milliseconds(100));
        }
        return grpc::Status::OK;
    }

    // ---- Input.

    grpc::Status sendTouch(grpc::ServerContext*, const control::TouchEvent* request, google::protobuf::Empty*) override {
        for (const auto& touch : request->touches()) {
            if (touch.pressure() > 0) input.press(touch.identifier(), touch.x(), touch.y());
            else input.lift(touch.identifier());
        }
        return grpc::Status::OK;
    }

    grpc::Status sendMouse(grpc::ServerContext*, const control::MouseEvent* request, google::protobuf::Empty*) override {
        // The mouse is a pointer of its own, down while its left button is.
        constexpr int mouse = -1;
        if (request->buttons() & 1) input.press(mouse, request->x(), request->y());
        else input.lift(mouse);
        return grpc::Status::OK;
    }

    grpc::Status sendKey(grpc::ServerContext*, const control::KeyboardEvent* request, google::protobuf::Empty*) override {
        const bool goesDown = request->eventtype() != control::KeyboardEvent::keyup;
        if (!request->text().empty()) {
            if (goesDown) input.type(request->text());
            return grpc::Status::OK;
        }
        std::optional<int> code;
        if (!request->key().empty()) {
            code = evdevKeyOfKeyValue(request->key());
            if (!code) {
                // Any other single character is typed as it is.
                const bool character = text::graphemeCount(request->key()) == 1;
                if (goesDown && character) input.type(request->key());
                if (character) return grpc::Status::OK;
                return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "unknown key " + request->key());
            }
        } else if (request->codetype() == control::KeyboardEvent::Evdev) {
            code = request->keycode();
        } else {
            return grpc::Status(grpc::StatusCode::UNIMPLEMENTED, "this emulator takes evdev key codes, key values and text");
        }
        if (goesDown && !input.key(*code))
            return grpc::Status(grpc::StatusCode::INVALID_ARGUMENT, "the phone has no key " + std::to_string(*code));
        return grpc::Status::OK;
    }
};

ScreenService::ScreenService(androiddevice::PhoneDevice& phone, std::uint16_t port, ScreenServiceAuth auth,
                             EmulatorFacts facts)
    : impl_(std::make_unique<Impl>(phone, std::move(auth), std::move(facts))) {
    if (impl_->auth.keys && !impl_->auth.active) throw std::runtime_error("a keys folder needs an active-keys file");
    // Served as the real one serves it: plain HTTP/2 on the loopback, the
    // clients' tokens checked before any call goes on, and its services
    // listed by reflection.
    grpc::reflection::InitProtoReflectionServerBuilderPlugin();
    auto credentials = grpc::experimental::LocalServerCredentials(LOCAL_TCP);
    if (impl_->auth.token || impl_->auth.keys)
        credentials->SetAuthMetadataProcessor(std::make_shared<Impl::TokenCheck>(*impl_));
    grpc::ServerBuilder builder;
    builder.AddListeningPort("127.0.0.1:" + std::to_string(port), credentials, &impl_->boundPort);
    builder.RegisterService(impl_.get());
    impl_->server = builder.BuildAndStart();
    if (!impl_->server || impl_->boundPort == 0)
        throw std::runtime_error("the screen service cannot listen on 127.0.0.1:" + std::to_string(port));
    if (impl_->auth.keys) impl_->keysThread = OwnThread([impl = impl_.get()] { impl->watchKeys(); });
}

ScreenService::~ScreenService() {
    stop();
}

std::uint16_t ScreenService::port() const {
    return std::uint16_t(impl_->boundPort);
}

void ScreenService::stop() {
    if (impl_->stopping.exchange(true)) return;
    {
        std::lock_guard lock(impl_->mutex);
        impl_->wake.notify_all();
    }
    impl_->phone.state().noteChange();  // streams waiting for a change look again and end
    impl_->server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1));
    impl_->server->Wait();
    if (impl_->keysThread.joinable()) impl_->keysThread.join();
}

}  // namespace tolvane::emulator
