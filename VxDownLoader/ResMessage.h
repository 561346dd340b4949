#pragma once

// Messages exchanged with the downloader's clients. Every message is the
// UTF-8 JSON text of an envelope {"message_id": <id>, "content": "<inner JSON>"}.
enum ResMessageId {
  MSGID_RES_DOWNLOAD_REQ = 0x10001,     // client -> downloader: {"id"}
  MSGID_RES_PROGRESS_REQ = 0x10002,     // client -> downloader: {"id"}
  MSGID_RES_DOWNLOAD_NOTIFY = 0x20001,  // downloader -> client: {"id","status",["error","ecode"]|["dir"]}
  MSGID_RES_PROGRESS_RSP = 0x20002,     // downloader -> client: {"id","finished","total","status"}
};

// "status" values of the two answers.
enum ResStatus {
  RES_STATUS_FAILED = 0,       // notify: cannot be delivered; progress: no active download
  RES_STATUS_DOWNLOADING = 1,  // progress only: a download of the id is active
  RES_STATUS_READY = 2,        // notify only: present, "dir" names its folder
};
