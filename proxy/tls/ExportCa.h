#pragma once
// `vantrel-proxy --export-ca FILE`: writes this installation's CA certificate as PEM, making
// the CA first when there is none, for scripts and CI that install it into a trust store.
#include <string>

// The folder that holds the CA under an AppDir (with its trailing separator).
std::string CertificatesFolder(const std::string& AAppDir);
// Writes the certificate of the CA kept under AAppDir to AFile; returns the exit status (0, or
// 1 after a message on standard error).
int RunExportCa(const std::string& AAppDir, const std::string& AFile);
