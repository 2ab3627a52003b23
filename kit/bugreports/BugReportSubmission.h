#pragma once
// A bug report for the vendor's web service: the reporter's address, what
// happened, pictures and videos, optional diagnostics and the build. Which
// reports may be sent, with the sentences the user sees; attachments made
// from files whose first bytes say what they are; and the errors sending
// ends with.
#include <cstdint>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/EnumTable.h"
#include "foundation/TolvaneError.h"
#include "foundation/Uuid.h"
#include "platform/BuildInfo.h"

namespace tolvane {

enum class BugReportMedia { png, jpeg, gif, webp, heic, avif, mov, mp4 };

template <>
struct EnumTraits<BugReportMedia> {
    using E = BugReportMedia;
    static constexpr EnumTable<E, std::string_view, 8> table{{{
        {E::png, "png"},
        {E::jpeg, "jpeg"},
        {E::gif, "gif"},
        {E::webp, "webp"},
        {E::heic, "heic"},
        {E::avif, "avif"},
        {E::mov, "mov"},
        {E::mp4, "mp4"},
    }}};
};

std::string_view mimeType(BugReportMedia media);
bool isVideo(BugReportMedia media);
// The kind of a file from its first bytes (only 16 count); none for
// anything else.
std::optional<BugReportMedia> bugReportMedia(std::span<const std::uint8_t> firstBytes);

struct BugReportSubmission {
    struct Attachment {
        Uuid id;
        std::filesystem::path url;
        std::string name;  // the file's last path component
        std::int64_t bytes = 0;
        BugReportMedia media = BugReportMedia::png;
        bool operator==(const Attachment&) const = default;

        // An attachment for a recognised picture or video with a size;
        // none for anything else, unreadable files included.
        static std::optional<Attachment> file(const std::filesystem::path& url);
    };

    std::string email;
    std::string description;
    std::vector<Attachment> attachments;
    std::optional<std::map<std::string, std::string>> diagnostics;
    BuildInfo build;

    static constexpr std::int64_t maxAttachmentBytes = 50 * 1024 * 1024;
    static constexpr std::size_t maxAttachments = 10;
    static constexpr std::size_t maxDescriptionLength = 10000;  // UTF-16 code units

    std::int64_t attachmentBytes() const;
    // The first reason the report may not be sent, in the user's language;
    // none when it may.
    std::optional<std::string> problem() const;
    static bool isEmail(std::string_view text);
};

// How sending ended when it did not: the service or the network failed
// (`unavailable`, with a sentence for the user), or the service would not
// take the report (`refused`, with its code and sentence).
class BugReportError : public std::exception {
public:
    enum class Kind { unavailable, refused };

    static BugReportError unavailable(AgentText text);
    static BugReportError refused(std::string code, std::string message);

    Kind kind() const { return kind_; }
    const std::string& code() const { return code_; }  // empty for unavailable
    // For unavailable its text; for refused the message in both forms.
    const AgentText& text() const { return text_; }
    // The English sentence.
    const std::string& errorDescription() const { return text_.english; }
    const char* what() const noexcept override { return text_.english.c_str(); }
    bool operator==(const BugReportError& other) const {
        return kind_ == other.kind_ && code_ == other.code_ && text_.english == other.text_.english &&
               text_.localized == other.text_.localized;
    }

private:
    BugReportError(Kind kind, std::string code, AgentText text)
        : kind_(kind), code_(std::move(code)), text_(std::move(text)) {}
    Kind kind_;
    std::string code_;
    AgentText text_;
};

}  // namespace tolvane
