/*
 * Downloads Google's SDK lists, turns their XML into package records and answers which package to
 * install at a path. fetch starts one task per list; each task loads its list and calls parse, and
 * the results meet in a shared record guarded by a mutex before being merged in list order. parse
 * has expat build a ListNode tree, then walks the root's children once, so channels must stand
 * before the packages that refer to them. packageIn, archiveIn and revisionIn read from that tree,
 * and localForm prints a changed copy of the element back to XML, which packageXML later wraps
 * into a whole document. newest and archive work on the finished value alone and do no network
 * access.
 */
#include "android/AndroidRepository.h"

#include <curl/curl.h>
#include <expat.h>

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "android/AndroidSystemImage.h"
#include "foundation/SHA1Digest.h"
#include "foundation/Task.h"
#include "foundation/Regex.h"
#include "foundation/Text.h"
#include "foundation/TolvaneError.h"
#include "platform/URLLoading.h"

namespace tolvane {

namespace {

// ---------------------------------------------------------------------------
// The lists as a small document tree, read with expat.

// An element, or a text node when isText. Whitespace-only text between
// elements is not kept.
struct ListNode {
    std::string name;  // qualified, as written
    std::vector<std::pair<std::string, std::string>> attributes;
    std::vector<ListNode> children;
    std::string text;
    bool isText = false;
    bool emptyTag = false;  // written as <name/>

    // The part after the last colon, so "ns2:archive" gives "archive" and a name without a colon
    // comes back whole. The view points into this node's name and must not outlive it.
    std::string_view localName() const {
        const auto colon = name.rfind(':');
        return colon == std::string::npos ? std::string_view(name) : std::string_view(name).substr(colon + 1);
    }
    // Matches the qualified name as written, unlike child, which ignores prefixes. Null means the
    // attribute is absent; an attribute written with an empty value still gives a pointer. The
    // pointer belongs to this node.
    const std::string* attribute(std::string_view attributeName) const {
        for (const auto& [key, value] : attributes)
            if (key == attributeName) return &value;
        return nullptr;
    }
    // Looks at direct children only and returns the first match, so a repeated element is ignored
    // after its first occurrence.
    const ListNode* child(std::string_view local) const {
        for (const auto& c : children)
            if (!c.isText && c.localName() == local) return &c;
        return nullptr;
    }
    void appendText(std::string& out) const {
        if (isText) {
            out += text;
            return;
        }
        for (const auto& c : children) c.appendText(out);
    }
    // Joins the text of the node and all its descendants in document order, without trimming.
    // Callers that need a clean number or checksum trim the result themselves.
    std::string textContent() const {
        std::string out;
        appendText(out);
        return out;
    }
};

// Deeper documents are refused rather than walked: nothing in the lists
// nests more than a handful of levels.
constexpr std::size_t maximumDepth = 256;

// Expat's callbacks work on this state: start pushes an element, end pops it, and characters only
// collects text. The reader has to stay where it is during the parse, because open may point at
// its root member.
struct ListReader {
    XML_Parser parser = nullptr;
    ListNode root;
    bool hasRoot = false;
    // The path from the root to the innermost open element; empty before the root starts and after
    // it ends.
    std::vector<ListNode*> open;
    // Expat may deliver one run of text in several calls, for example around an entity or a line
    // break. The pieces gather here until the next tag, so that one run becomes one text node.
    std::string pendingText;
    // Tells a stop for depth apart from expat's own errors, so that readList can choose the
    // message.
    bool tooDeep = false;

    void flushText() {
        if (pendingText.empty()) return;
        // Blankness is judged on the whole run, not on each piece. Text that is kept retains its
        // surrounding white space, since only an entirely blank run is dropped.
        const bool blank = text::trimmed(pendingText).empty();
        if (!blank && !open.empty()) {
            ListNode node;
            node.isText = true;
            node.text = std::move(pendingText);
            open.back()->children.push_back(std::move(node));
        }
        pendingText.clear();
    }

    static void start(void* data, const XML_Char* name, const XML_Char** attributes) {
        auto& reader = *static_cast<ListReader*>(data);
        // Text seen before this tag belongs to the parent, so it must be stored before the new
        // element is added and opened.
        reader.flushText();
        // With 256 elements open, the 257th is refused. The limit also bounds the recursion in
        // appendText and print, which go one call deeper per level.
        if (reader.open.size() >= maximumDepth) {
            reader.tooDeep = true;
            XML_StopParser(reader.parser, XML_FALSE);
            return;
        }
        ListNode node;
        node.name = name;
        // Expat passes names and values alternately, ended by a null pointer, hence the step of
        // two.
        for (auto a = attributes; *a; a += 2) node.attributes.emplace_back(a[0], a[1]);
        ListNode* placed = nullptr;
        if (reader.open.empty()) {
            reader.root = std::move(node);
            reader.hasRoot = true;
            placed = &reader.root;
        } else {
            auto& siblings = reader.open.back()->children;
            siblings.push_back(std::move(node));
            placed = &siblings.back();
        }
        reader.open.push_back(placed);
    }

    static void end(void* data, const XML_Char*) {
        auto& reader = *static_cast<ListReader*>(data);
        // The element's last text has to be attached while the element is still the innermost open
        // one.
        reader.flushText();
        if (reader.open.empty()) return;
        // An empty-element tag ends without bytes of its own.
        reader.open.back()->emptyTag = XML_GetCurrentByteCount(reader.parser) == 0;
        reader.open.pop_back();
    }

    static void characters(void* data, const XML_Char* s, int length) {
        static_cast<ListReader*>(data)->pendingText.append(s, static_cast<std::size_t>(length));
    }
};

// Throws TolvaneError with the reader's description when expat refuses.
// Pointers into the tree stay valid while it grows: an element's children
// are appended only while it is the innermost open one.
ListNode readList(std::string_view bytes) {
    ListReader reader;
    // XML_ParserCreate does no namespace processing, so names keep their prefixes and xmlns
    // declarations arrive as ordinary attributes. localName and the prefix collection in parse
    // depend on that.
    std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreate(nullptr), XML_ParserFree);
    if (!parser) throw std::bad_alloc();
    // A borrowed pointer that start needs to stop the parse; the unique_ptr keeps ownership.
    reader.parser = parser.get();
    XML_SetUserData(parser.get(), &reader);
    XML_SetElementHandler(parser.get(), &ListReader::start, &ListReader::end);
    XML_SetCharacterDataHandler(parser.get(), &ListReader::characters);
    // The final flag says these bytes are the whole document, so a list cut off in the middle is
    // an error rather than a shorter tree.
    const auto status = XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE);
    if (status != XML_STATUS_OK) {
        // After a stop for depth, expat's own error would only say that parsing was aborted, so
        // the limit is named instead.
        const std::string description =
            reader.tooDeep ? fmt::format("elements are nested more than {} deep", maximumDepth)
                           : fmt::format("{} (line {}, column {})", XML_ErrorString(XML_GetErrorCode(parser.get())),
                                         XML_GetCurrentLineNumber(parser.get()),
                                         XML_GetCurrentColumnNumber(parser.get()));
        throw TolvaneError::localized(LocalizedString("Google's Android SDK list couldn't be read: %@", {description}));
    }
    if (!reader.hasRoot) return {};
    return std::move(reader.root);
}

// Text content escapes &, < and >; an attribute value also the quote and
// the white space a reader would otherwise turn into blanks.
std::string escaped(std::string_view s, bool attribute) {
    std::string out;
    out.reserve(s.size());
    for (const char c : s) {
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += attribute ? ">" : "&gt;"; break;
            case '"': out += attribute ? "&quot;" : "\""; break;
            case '\n': out += attribute ? "&#10;" : "\n"; break;
            case '\r': out += attribute ? "&#13;" : "\r"; break;
            case '\t': out += attribute ? "&#9;" : "\t"; break;
            default: out += c;
        }
    }
    return out;
}

std::string escapedText(std::string_view s) { return escaped(s, false); }
std::string escapedAttribute(std::string_view s) { return escaped(s, true); }

// Writes the node back as XML with names and prefixes unchanged. It declares no namespaces beyond
// the attributes the node has, so the surrounding document must declare the prefixes used inside.
void print(const ListNode& node, std::string& out) {
    if (node.isText) {
        out += escapedText(node.text);
        return;
    }
    out += '<';
    out += node.name;
    for (const auto& [key, value] : node.attributes) {
        out += ' ';
        out += key;
        out += "=\"";
        out += escapedAttribute(value);
        out += '"';
    }
    // Keeps the form the list used: <a/> stays short and <a></a> stays long. An element whose
    // children were all removed also gets a separate end tag.
    if (node.children.empty() && node.emptyTag) {
        out += "/>";
        return;
    }
    out += '>';
    for (const auto& c : node.children) print(c, out);
    out += "</";
    out += node.name;
    out += '>';
}

// ---------------------------------------------------------------------------
// Reading packages.

std::optional<std::int64_t> integerIn(const ListNode& node) {
    return text::decimalInteger(text::trimmed(node.textContent()));
}

// Parts that are missing or don't read as integers are left out, so the result has between zero
// and three components. A null node gives an empty revision, which isOlder treats like 0.
AndroidRevision revisionIn(const ListNode* node) {
    AndroidRevision revision;
    if (!node) return revision;
    for (const auto* part : {"major", "minor", "micro"})
        if (const auto* c = node->child(part))
            if (const auto value = integerIn(*c)) revision.push_back(*value);
    return revision;
}

// The address resolved against the list's own, made absolute; none when
// no address can be formed.
std::optional<std::string> resolvedURL(const std::string& relative, const std::string& base) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
    if (!url) return std::nullopt;
    // Setting a base first makes curl resolve the second address against it. With an empty base
    // the address must be absolute on its own, otherwise the result is none.
    if (!base.empty() && curl_url_set(url.get(), CURLUPART_URL, base.c_str(), 0) != CURLUE_OK) return std::nullopt;
    if (curl_url_set(url.get(), CURLUPART_URL, relative.c_str(), 0) != CURLUE_OK) return std::nullopt;
    char* absolute = nullptr;
    if (curl_url_get(url.get(), CURLUPART_URL, &absolute, 0) != CURLUE_OK || !absolute) return std::nullopt;
    std::string out(absolute);
    // The string from curl_url_get is allocated by curl and has to go back through curl_free,
    // after it has been copied.
    curl_free(absolute);
    return out;
}

// Needs a "complete" element with a url, a size and a checksum, an address that resolves and a
// size that is a number; otherwise there is no archive. The host elements are optional, and their
// absence stays visible as an empty optional, which Package::archive relies on.
std::optional<AndroidRepository::Archive> archiveIn(const ListNode& node, const std::string& baseURL) {
    const auto* complete = node.child("complete");
    if (!complete) return std::nullopt;
    const auto* url = complete->child("url");
    const auto* size = complete->child("size");
    const auto* checksum = complete->child("checksum");
    if (!url || !size || !checksum) return std::nullopt;
    auto address = resolvedURL(url->textContent(), baseURL);
    const auto bytes = integerIn(*size);
    if (!address || !bytes) return std::nullopt;
    AndroidRepository::Archive archive;
    archive.url = std::move(*address);
    archive.size = *bytes;
    archive.sha1 = text::lowercased(text::trimmed(checksum->textContent()));
    if (const auto* os = node.child("host-os")) archive.hostOS = os->textContent();
    if (const auto* arch = node.child("host-arch")) archive.hostArch = arch->textContent();
    return archive;
}

// Builds the record for package.xml from a copy, leaving the parsed tree as it is. The
// download-only parts, archives and channelRef, are removed from the top level, and everything
// else is kept, including elements this code doesn't read. A missing obsolete attribute is written
// out as "false".
std::string localForm(const ListNode& element) {
    ListNode copy = element;
    copy.name = "localPackage";
    std::erase_if(copy.children, [](const ListNode& c) {
        return !c.isText && (c.localName() == "archives" || c.localName() == "channelRef");
    });
    if (!copy.attribute("obsolete")) copy.attributes.emplace_back("obsolete", "false");
    std::string out;
    print(copy, out);
    return out;
}

// Only a missing or empty path rejects the element; the other parts have fallbacks. The namespaces
// field is left for parse to fill, because the prefixes are declared on the root element.
std::optional<AndroidRepository::Package> packageIn(const ListNode& element, const std::string& baseURL,
                                                    const std::map<std::string, std::int64_t>& channels) {
    const auto* path = element.attribute("path");
    if (!path || path->empty()) return std::nullopt;
    AndroidRepository::Package package;
    package.path = *path;
    package.revision = revisionIn(element.child("revision"));
    if (const auto* dependencies = element.child("dependencies")) {
        for (const auto& dependency : dependencies->children) {
            if (dependency.isText || dependency.localName() != "dependency") continue;
            const auto* dependencyPath = dependency.attribute("path");
            if (!dependencyPath) continue;
            // Without a min-revision the dependency gets revision 0. If a path is listed twice,
            // the later entry replaces the earlier one.
            const auto* minimum = dependency.child("min-revision");
            package.dependencies[*dependencyPath] = minimum ? revisionIn(minimum) : AndroidRevision{0};
        }
    }
    if (const auto* archives = element.child("archives")) {
        for (const auto& archive : archives->children) {
            if (archive.isText || archive.localName() != "archive") continue;
            // An unreadable archive is dropped but the package stays. If no archive is left,
            // newest passes the package over.
            if (auto read = archiveIn(archive, baseURL)) package.archives.push_back(std::move(*read));
        }
    }
    // The reference is looked up among the channels read so far; an id that isn't there leaves the
    // channel at its default of 0.
    if (const auto* channelRef = element.child("channelRef"))
        if (const auto* ref = channelRef->attribute("ref"))
            if (const auto found = channels.find(*ref); found != channels.end()) package.channel = found->second;
    const auto* displayName = element.child("display-name");
    package.displayName = displayName ? displayName->textContent() : package.path;
    if (const auto* license = element.child("uses-license"))
        if (const auto* ref = license->attribute("ref")) package.licenseID = *ref;
    const auto* obsolete = element.attribute("obsolete");
    package.obsolete = obsolete && *obsolete == "true";
    package.localXML = localForm(element);
    return package;
}

// ---------------------------------------------------------------------------
// Package records.

constexpr std::string_view commonSchema = "http://schemas.android.com/repository/android/common/02";
constexpr std::string_view schemaInstance = "http://www.w3.org/2001/XMLSchema-instance";

}  // namespace

// Takes the same fields the defaulted operator== compares, so equal archives have equal hashes.
std::size_t AndroidRepository::Archive::hashValue() const { return hashFields(url, size, sha1, hostOS, hostArch); }

std::size_t AndroidRepository::Package::hashValue() const {
    return hashFields(path, displayName, revision, channel, licenseID, obsolete, dependencies, archives, localXML,
                      namespaces);
}

#if defined(__aarch64__)
// Fixed when the program is compiled, from the target processor. The two words differ because
// archives and system images name the same processor differently.
const std::string_view AndroidRepository::hostArch = "aarch64";
const std::string_view AndroidRepository::hostABI = "arm64-v8a";
#else
const std::string_view AndroidRepository::hostArch = "x64";
const std::string_view AndroidRepository::hostABI = "x86_64";
#endif

std::string AndroidRepository::Package::folder() const {
    std::string out = path;
    std::replace(out.begin(), out.end(), ';', '/');
    return out;
}

std::string AndroidRepository::Package::revisionString() const {
    std::string out;
    for (const auto component : revision) {
        if (!out.empty()) out += '.';
        out += std::to_string(component);
    }
    return out;
}

// Three passes, so that a more exact match wins wherever it stands in the list; within a pass the
// first one wins. An archive for this system that names a different processor matches in none of
// them.
std::optional<AndroidRepository::Archive> AndroidRepository::Package::archive(std::string_view arch) const {
    for (const auto& a : archives)
        if (a.hostOS == hostOS && a.hostArch == arch) return a;
    for (const auto& a : archives)
        if (a.hostOS == hostOS && !a.hostArch) return a;
    for (const auto& a : archives)
        if (!a.hostOS) return a;
    return std::nullopt;
}

std::optional<std::string> AndroidRepository::Package::packageXML(const std::optional<std::string>& licenseText) const {
    if (!localXML) return std::nullopt;
    // The printed element keeps its prefixes, so the list's own declarations are repeated on the
    // new root. emplace doesn't overwrite, so the ns2 and xsi set here stay even if the list
    // declares the same prefixes.
    std::map<std::string, std::string> prefixes{{"ns2", std::string(commonSchema)},
                                                {"xsi", std::string(schemaInstance)}};
    for (const auto& [prefix, name] : namespaces) prefixes.emplace(prefix, name);
    std::string out = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<ns2:repository";
    for (const auto& [prefix, name] : prefixes) out += " xmlns:" + prefix + "=\"" + escapedAttribute(name) + "\"";
    out += '>';
    if (licenseID && licenseText)
        out += "<license id=\"" + escapedAttribute(*licenseID) + "\" type=\"text\">" + escapedText(*licenseText) +
               "</license>";
    out += *localXML;
    out += "</ns2:repository>\n";
    return out;
}

std::string AndroidRepository::base() {
    std::string url = "https://dl.google.com/android/repository/";
    if (const char* setting = std::getenv("TOLVANE_ANDROID_REPOSITORY"); setting && *setting) url = setting;
    // Resolving a relative address replaces whatever follows the last slash. Without this one, a
    // base ending in "repository" would lose that segment.
    if (url.back() != '/') url += '/';
    return url;
}

std::vector<std::string> AndroidRepository::lists() {
    const auto folder = base();
    std::vector<std::string> out;
    // fetch merges in this order, so it also decides which list's licence text is kept. An address
    // curl can't resolve falls back to plain joining.
    for (const auto* list : {"repository2-3.xml", "sys-img/google_apis_playstore/sys-img2-3.xml",
                             "sys-img/google_apis/sys-img2-3.xml"})
        out.push_back(resolvedURL(list, folder).value_or(folder + list));
    return out;
}

AndroidRepository AndroidRepository::parse(std::span<const std::uint8_t> bytes, const std::string& baseURL) {
    return parse(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), baseURL);
}

AndroidRepository AndroidRepository::parse(std::string_view bytes, const std::string& baseURL) {
    const ListNode root = readList(bytes);
    AndroidRepository repository;
    if (root.name.empty()) return repository;
    std::map<std::string, std::string> namespaces;
    // "xmlns:" is six characters long, so "xmlns:ns2" is stored under "ns2". A default xmlns
    // without a prefix isn't kept.
    for (const auto& [key, value] : root.attributes)
        if (key.starts_with("xmlns:") && key.size() > 6) namespaces[key.substr(6)] = value;
    // Filled as the loop goes, and consulted by packageIn for each package in turn.
    std::map<std::string, std::int64_t> channels;
    for (const auto& element : root.children) {
        if (element.isText) continue;
        const auto local = element.localName();
        if (local == "channel") {
            const auto* id = element.attribute("id");
            if (!id) continue;
            // The number is the last piece of the id: "channel-3" gives 3. An id that doesn't end
            // in a number is skipped.
            const auto pieces = text::nonEmptyPieces(*id, '-');
            if (pieces.empty()) continue;
            if (const auto number = text::decimalInteger(pieces.back())) channels[*id] = *number;
        } else if (local == "license") {
            if (const auto* id = element.attribute("id"))
                repository.licenses[*id] = normalizedLicense(element.textContent());
        } else if (local == "remotePackage") {
            if (auto package = packageIn(element, baseURL, channels)) {
                package->namespaces = namespaces;
                repository.packages.push_back(std::move(*package));
            }
        }
    }
    return repository;
}

AndroidRepository AndroidRepository::fetch() {
    const auto addresses = lists();
    // Held through a shared_ptr by this call and every child task. All members are read and
    // written under the mutex until the children are done.
    struct Gathering {
        std::mutex mutex;
        std::condition_variable changed;
        std::vector<std::optional<AndroidRepository>> results;
        std::size_t finished = 0;
        std::exception_ptr failure;
    };
    auto gathering = std::make_shared<Gathering>();
    gathering->results.resize(addresses.size());
    std::vector<Task<>> children;
    for (std::size_t index = 0; index < addresses.size(); ++index) {
        children.push_back(Task<>::child(
            [gathering, index, address = addresses[index]] {
                // The slow work, loading and parsing, happens without the lock; only handing over
                // the result takes it. An exception is caught and stored because the waiting code
                // looks at the shared record, not at the tasks' own results.
                std::optional<AndroidRepository> read;
                std::exception_ptr failure;
                try {
                    const auto answer =
                        URLLoading::load(URLRequest{address, 30, {{"User-Agent", "Tolvane"}}});
                    if (answer.status != 200)
                        throw TolvaneError::localized(LocalizedString(
                            "Google's Android SDK list answered %@. Check your internet connection and try again.",
                            {std::to_string(answer.status)}));
                    // The list's own address is the base, so relative archive addresses in a
                    // system image list resolve against that list's folder, not the repository's.
                    read = parse(answer.body, address);
                } catch (...) {
                    failure = std::current_exception();
                }
                std::lock_guard guard(gathering->mutex);
                // Only the first failure is kept, so a later one, such as from a child cancelled
                // because of it, doesn't hide the cause.
                if (failure && !gathering->failure) gathering->failure = failure;
                // Each task writes to its own index, so the merge follows list order whichever
                // list arrives first.
                if (read) gathering->results[index] = std::move(read);
                ++gathering->finished;
                gathering->changed.notify_all();
            },
            "tolvane.android.repository"));
    }
    bool cancelled = false;
    std::exception_ptr failure;
    {
        // Lets cancellation of the calling task wake the wait below. It is declared before the
        // lock, so at the end of the block the lock is released first.
        auto wake = this_task::onCancelWake(gathering->mutex, gathering->changed, cancelled);
        std::unique_lock lock(gathering->mutex);
        // One failure ends the wait at once, without waiting for the other lists.
        gathering->changed.wait(lock, [&] {
            return cancelled || gathering->failure || gathering->finished == gathering->results.size();
        });
        failure = gathering->failure;
    }
    if (cancelled || failure) {
        // All children are cancelled before any is waited for, so they wind down together. The
        // exception is thrown only once none of them is running.
        for (const auto& child : children) child.cancel();
        for (const auto& child : children) child.wait();
        if (cancelled) throw CancellationError();
        std::rethrow_exception(failure);
    }
    AndroidRepository merged;
    // Reached only when every task has finished without a failure, so each result holds a value
    // and can be moved from.
    for (auto& result : gathering->results) {
        for (auto& package : result->packages) merged.packages.push_back(std::move(package));
        // emplace leaves an existing id alone, which makes the first list's text win.
        for (auto& [id, text] : result->licenses) merged.licenses.emplace(id, std::move(text));
    }
    return merged;
}

std::optional<AndroidRepository::Package> AndroidRepository::newest(std::string_view path,
                                                                    std::string_view arch) const {
    const Package* best = nullptr;
    for (const auto& package : packages) {
        if (package.path != path || package.channel != 0 || package.obsolete || !package.archive(arch)) continue;
        // Replaces the best only when it is strictly older, so the first of several equal
        // revisions stays.
        if (!best || isOlder(best->revision, package.revision)) best = &package;
    }
    if (!best) return std::nullopt;
    return *best;
}

bool AndroidRepository::isOlder(const AndroidRevision& revision, const AndroidRevision& than) {
    // Runs to the longer length, so 35 and 35.0 count as equal, while 35.0 is older than 35.0.2
    // because its third component counts as 0 against 2.
    const auto length = std::max(revision.size(), than.size());
    for (std::size_t i = 0; i < length; ++i) {
        const auto a = i < revision.size() ? revision[i] : 0;
        const auto b = i < than.size() ? than[i] : 0;
        if (a != b) return a < b;
    }
    return false;
}

std::string AndroidRepository::normalizedLicense(std::string_view text) {
    // The order matters. Removing indentation first turns a line of blanks into an empty one, so
    // it counts as a paragraph break. Joining lines can then leave two spaces, which the last
    // pattern reduces. "one \n  two\n\n  three" becomes "one two\n\nthree".
    static const text::Regex indentation(R"((?<=\s)[ \t]*)");
    static const text::Regex loneLineBreak("(?<!\n)\n(?!\n)");
    static const text::Regex spaces(" +");
    auto out = indentation.replaceAll(text, "");
    out = loneLineBreak.replaceAll(out, " ");
    out = spaces.replaceAll(out, " ");
    return text::trimmed(out);
}

// Hashes the text exactly as passed and doesn't call normalizedLicense, so the same licence with
// other line breaks gives a different hash.
std::string AndroidRepository::licenseHash(std::string_view text) { return sha1Hex(text); }

}  // namespace tolvane
