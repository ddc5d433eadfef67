#pragma once
// The round trip of a certificate table, or of the version file's detached
// signature: its model (signature_model.h) encoded in DER must be the
// table's signature (the .p7s file) byte for byte. What does not
// compare equal is named by the first field of the encoding where the bytes
// differ; what the model cannot hold is named by the model's rule.
#include <optional>
#include <string>

#include "authenticode/der_reader.h"
#include "authenticode/der_writer.h"
#include "authenticode/signature_model.h"

namespace dravenor::authenticode::model {

// The DER of the model, each field named as in RFC 5652 and Authenticode.
der::Node ToDer(const SignedMessage& message);

// Nothing when `contentInfo` (the certificate entry's SignedData) is the
// canonical encoding of its model and meets the model's rules; else the rule
// that refused, as a sentence for the event log ("the certificate table is
// not in canonical form: signedData.digestAlgorithms").
std::optional<std::string> WhyNotCanonical(der::Bytes contentInfo);

// The same for a detached signature over a file (Place::kDetached): nothing
// when `contentInfo`, the whole file, is the canonical encoding of its model
// (no byte after it) and meets the model's rules; else the rule that refused
// ("the version file's signature is not in canonical form:
// signedData.digestAlgorithms").
std::optional<std::string> WhyDetachedNotCanonical(der::Bytes contentInfo);

}  // namespace dravenor::authenticode::model
