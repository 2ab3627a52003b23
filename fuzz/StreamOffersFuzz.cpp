// The screen stream's negotiation readers fed what a device could send:
// the input as a protobuf message (the field walk, the blob model, the
// field-by-field copy), as an offer or answer property list (its media
// blob, inflated or not), and as a start answer. Every field lies inside
// the input; decoding what the model encodes gives the model back; a copy
// of a copy changes nothing; a failure is a library error, never worse.
#include <span>

#include "StreamOffer.h"
#include "fuzz/FuzzSupport.h"
#include "protocols/displaystream/NegotiationBlob.h"
#include "protocols/displaystream/Offers.h"
#include "protocols/displaystream/Protobuf.h"
#include "protocols/plist/PropertyList.h"
#include "protocols/quellink/QuellinkError.h"

namespace {

using namespace tolvane;
namespace displaystream = quellink::displaystream;

void walkFields(std::span<const std::uint8_t> bytes, int depth) {
    displaystream::protobuf::Decoder decoder(bytes);
    while (auto field = decoder.nextField()) {
        if (field->isVarint) continue;
        fuzz::check(field->bytes.data() >= bytes.data() &&
                        field->bytes.data() + field->bytes.size() <= bytes.data() + bytes.size(),
                    "a field lies inside its message");
        if (depth < 4) walkFields(field->bytes, depth + 1);
    }
    fuzz::check(decoder.position() <= bytes.size(), "the decoder stays inside its bytes");
}

void blobs(std::span<const std::uint8_t> bytes) {
    walkFields(bytes, 0);
    auto model = displaystream::negotiation::MediaNegotiationBlob::decode(bytes);
    fuzz::check(displaystream::negotiation::MediaNegotiationBlob::decode(model.encode()) == model,
                "the model decodes back from its encoding");
    for (bool dropHevc : {false, true}) {
        auto copy = bridge::stream::rebuilt(bytes, dropHevc);
        fuzz::check(bridge::stream::rebuilt(copy, dropHevc) == copy, "a copy copies to itself");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bytes(data, size);
    blobs(bytes);
    try {
        blobs(displaystream::negotiation::answerMediaBlobBytes(bytes));
    } catch (const quellink::QuellinkError&) {
    }
    try {
        displaystream::negotiation::parseAnswerMediaBlob(bytes);
    } catch (const quellink::QuellinkError&) {
    }
    try {
        displaystream::negotiation::MediaNegotiationBlob::fromNegotiatorOffer(bytes);
    } catch (const quellink::QuellinkError&) {
    }
    try {
        PropertyList answer = PropertyList::read(bytes);
        for (bool standard : {false, true}) bridge::stream::negotiated(answer, standard).info.dump();
    } catch (const PropertyListError&) {
    }
    return 0;
}
