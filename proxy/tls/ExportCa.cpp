/*
 * Finds the CA folder under an AppDir and exports its certificate as PEM, turning any failure into
 * a message and exit status 1.
 */
#include "proxy/tls/ExportCa.h"

#include <cstdio>
#include <exception>

#include "proxy/tls/CertificateAuthority.h"

std::string CertificatesFolder(const std::string& AAppDir) {
  std::string folder = AAppDir;
  // The separator is added only when missing: "/app" and "/app/" both give "/app/Certificates",
  // and an empty AppDir gives a relative "Certificates".
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder + "Certificates";
}

int RunExportCa(const std::string& AAppDir, const std::string& AFile) {
  try {
    const auto ca = TCertificateAuthority::OpenOrCreate(CertificatesFolder(AAppDir));
    ExportCertificate(*ca, AFile, TCertificateFormat::Pem);
    std::printf("%s written: %s\n", AFile.c_str(), ca->SubjectName().c_str());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "vantrel-proxy: cannot export the CA certificate: %s\n", error.what());
    return 1;
  }
}
