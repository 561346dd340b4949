#pragma once

#include <string>

#include "IPC.h"

// Owner of the downloader's IPC server host "VX_DOWNLOADER_SERVER": reads the
// envelopes that clients send and hands download requests to the dispatcher
// and progress requests to the download manager.
class IPCHelper {
 public:
  static IPCHelper* GetInstance();

  // Opens the server host and registers the callbacks; false when the host
  // cannot be opened (the process then runs on without IPC).
  bool init();
  // Shuts the server host down when it is open.
  void uninit();

  // One received envelope from communication id `sender`; always true.
  bool IPCMessageHandler(int sender, const void* data, unsigned count);

  IPC_HostHandle GetHost() const { return m_hHost; }

 private:
  IPCHelper() = default;
  IPC_HostHandle m_hHost = nullptr;
};

// Reads a payload's text (up to its first NUL) as an application envelope:
// false when it is not a JSON object the reader takes; otherwise the integer
// of "message_id" (0 when absent or not an int) and the text of "content"
// (`has_content` false when it is absent or not a string).
bool ReadEnvelope(const std::string& text, int& message_id, std::wstring& content, bool& has_content);
// Reads a request's content as an object with a string "id"; false otherwise
// (null content reads as the empty text).
bool ReadRequestId(const wchar_t* content, std::wstring& id);

void IPCStatusCallback(void* user_data, void* host, Status status, int channel_id, int peer_pid);
bool IPCListenerCallback(void* user_data, int from_id, void* data, unsigned size);

// Wraps `content` (an inner object's JSON text) into the envelope of
// `message_id` and sends its UTF-8 bytes, without a NUL, to `target`.
// The result of IPC_Send: the message was accepted, not necessarily received.
bool SendMsg(int target, int message_id, const std::wstring& content);
