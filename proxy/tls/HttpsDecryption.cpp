/*
 * Each setter changes the guarded fields under Lock_ and then calls Publish, which builds a new
 * TState snapshot from them. State only hands out the current snapshot, so a tunnel holding an
 * older one keeps it unchanged. AuthorityLocked loads the CA lazily, and the leaf store and origin
 * contexts enter a snapshot only while decryption is on.
 */
#include "proxy/tls/HttpsDecryption.h"

THttpsDecryption::THttpsDecryption(std::string ACertificatesFolder)
    : Folder_(std::move(ACertificatesFolder)) {}

std::shared_ptr<const THttpsDecryption::TState> THttpsDecryption::State() const {
  std::lock_guard<std::mutex> hold(Lock_);
  return State_;
}

std::shared_ptr<const TCertificateAuthority> THttpsDecryption::AuthorityLocked() {
  if (!Authority_) {
    Authority_ = Folder_.empty() ? TCertificateAuthority::CreateInMemory("Vantrel CA (in memory)")
                                 : TCertificateAuthority::OpenOrCreate(Folder_);
    // Clearing the store here keeps any store in Certificates_ tied to the CA now in Authority_.
    Certificates_.reset();
  }
  return Authority_;
}

std::shared_ptr<const TCertificateAuthority> THttpsDecryption::Authority() {
  std::lock_guard<std::mutex> hold(Lock_);
  return AuthorityLocked();
}

void THttpsDecryption::SetEnabled(bool AEnabled) {
  std::lock_guard<std::mutex> hold(Lock_);
  if (AEnabled) {
    auto authority = AuthorityLocked();
    // The store is made once and kept when decryption is switched off and on again.
    if (!Certificates_) Certificates_ = std::make_shared<TCertificateStore>(authority);
  }
  Enabled_ = AEnabled;
  // Publish can throw while making an origin context; Enabled_ then goes back to false and the
  // exception passes on, leaving the previously published state in place.
  try {
    Publish();
  } catch (...) {
    Enabled_ = false;
    throw;
  }
}

void THttpsDecryption::SetInsecureOrigins(bool AInsecure) {
  std::lock_guard<std::mutex> hold(Lock_);
  Insecure_ = AInsecure;
  Publish();
}

void THttpsDecryption::SetDoNotDecrypt(const TDoNotDecryptList& AList) {
  std::lock_guard<std::mutex> hold(Lock_);
  DoNotDecrypt_ = std::make_shared<const TDoNotDecryptList>(AList);
  Publish();
}

void THttpsDecryption::ResetAuthority() {
  std::lock_guard<std::mutex> hold(Lock_);
  Authority_ = Folder_.empty() ? TCertificateAuthority::CreateInMemory("Vantrel CA (in memory)")
                               : TCertificateAuthority::Reset(Folder_);
  // A new store replaces the old one, so leaves made under the old CA are not handed out again;
  // tunnels that still hold an older state keep using it.
  Certificates_ = std::make_shared<TCertificateStore>(Authority_);
  Publish();
}

void THttpsDecryption::TrustOriginRoot(const std::string& ARootPem) {
  std::lock_guard<std::mutex> hold(Lock_);
  ReadCertificatePem(ARootPem);  // refuses text that holds no certificate
  ExtraRoots_.push_back(ARootPem);
  // Dropping the verifying context makes Publish rebuild it with every extra root on its next
  // enabled run.
  Verifying_.reset();
  Publish();
}

void THttpsDecryption::Publish() {
  auto state = std::make_shared<TState>();
  state->Enabled = Enabled_;
  state->InsecureOrigins = Insecure_;
  state->DoNotDecrypt = DoNotDecrypt_;
  if (Enabled_) {
    state->Certificates = Certificates_;
    // The verifying context reads the system's roots: made once, when first needed.
    auto& origins = Insecure_ ? Trusting_ : Verifying_;
    if (!origins) {
      auto context = std::make_shared<TOriginTlsContext>(!Insecure_);
      for (const std::string& pem : ExtraRoots_) {
        context->TrustCertificate(ReadCertificatePem(pem).get());
      }
      origins = context;
    }
    state->Origins = origins;
  }
  State_ = state;
}
