// HTTP downloads for runtime provisioning.
#pragma once

// Fetches url into localPath; true on success.
bool downloadFile(const char* url, const char* localPath);
