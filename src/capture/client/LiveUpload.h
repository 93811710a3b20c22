#pragma once

#include "capture/client/CaptureError.h"
#include "capture/client/LiveUploadTransport.h"
#include "platform/Async.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QUrl>

#include <QCoroTask>

#include <atomic>
#include <coroutine>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

class QFile;
class QObject;

namespace nuvaro::platform {
class Defaults;
}

namespace nuvaro::capture {

// What a finished live upload gives (LiveUpload::Completed). Declared
// outside the class so that results of it are complete types there.
struct LiveUploadCompleted {
    QString fileId;
    // The share link; none when neither the completion nor the link request
    // gave an http(s) URL.
    std::optional<QUrl> link;
    // The bytes streamed: the spool's final size.
    qint64 previewBytes = 0;
    bool operator==(const LiveUploadCompleted&) const = default;
};

// How a full-quality replace ended when it did not fail
// (LiveUpload::ReplaceOutcome).
struct LiveUploadReplaceOutcome {
    enum class Kind { Skipped, Replaced };
    Kind kind = Kind::Replaced;
    // Skipped: why ("empty file", or one of LiveUpload::skipCodes()).
    QString reason;

    static LiveUploadReplaceOutcome skipped(QString reason) { return {Kind::Skipped, std::move(reason)}; }
    static LiveUploadReplaceOutcome replaced() { return {Kind::Replaced, {}}; }
    bool operator==(const LiveUploadReplaceOutcome&) const = default;
};

// A screen recording streamed to the drive while it is recorded, so that its
// share link exists a moment after it stops; and the swap of the finished
// full-quality file into the same drive file (replaceFull()).
//
// The preview writer hands over its fragmented MP4 stream segment by
// segment (the init segment first) with append(); each segment is written
// to a spool file on disk, "nuvaro_live_<UUID>.mp4" (file mode 0600) in the
// private temporary folder (0700). A worker reads the spool back in parts of
// the size the service names and streams them to the drive as soon as each
// is full; after previewFinished() it sends the short last part, completes
// the stream with its size and duration and gets the share link:
//   "files_ensure_capture_folder" {"p_kind": "recording"} -> "folder_id"
//   "files_stream_init" {"p_folder_id", "p_name", "p_mime": "video/mp4",
//       "p_expected_size": null} -> "file_id", "part_size_bytes" (default
//       5 MiB; below 1 fails), "max_parts" (default 10,000)
//   per part "files_mpu_part_url" {"p_file_id", "p_part_number"} ->
//       "part_url", and putPart() as "application/octet-stream"
//   "files_stream_complete" {"p_file_id", "p_parts": [{"part_number",
//       "etag"}], "p_size", "p_duration_ms"} -> "share_url" (optional)
//   "files_create_public_link" {"p_file_id"} -> "share_url", when the
//       completion gave none (a failure here only means no link)
//   "files_stream_abort" {"p_file_id"}, at most once per stream, when the
//       upload fails or is aborted after the stream was opened.
// An abort() cuts every call and wait short except the stream's opening:
// the stream it opens is then aborted as soon as its id is known.
// A part is tried up to maxAttempts times (waits 1, 2, 4, 8, 15 s), the
// completion 3 times (1, 2 s); a permanent error (the transport's
// isPermanent()), a cancellation or a bad answer ends it at once. Every wait
// goes through the injectable Sleep.
//
// Failures are CaptureError::failure() texts (LiveUpload::Failure): the
// first one recorded wins and is what complete() gives:
//   "first segment is not the init segment", "no spool file",
//   "spool write: <error>", "preview failed", "<rpc> returned no object",
//   "files_ensure_capture_folder: no folder_id", "files_stream_init: no
//   file_id", "files_stream_init: bad part_size_bytes", "recording too long
//   for live upload", "spool short read", "files_mpu_part_url: no part_url",
//   "not started" (complete() without start()), and the printed form of any
//   other error that ended the worker ("cancelled" after abort()).
// Every ending leaves no spool behind: completion, failure and abort remove
// it, and so does the object's release.
//
// Threads: create the object, start(), complete() and the worker on a
// thread with an event loop (the main one); the worker is a coroutine there
// and reaches the network through the transport. append() and
// previewFinished() come from the preview writer's threads, hasFailed() and
// abort() from any thread. One mutex guards the state; append() holds it
// for its spool write, so appends stay in order and `written` only counts
// bytes on disk, and nothing else slow runs under it. The writer never
// waits for the network. A wake-up is an atomic pending flag plus at most
// one queued invocation; the worker reads the spool through its own handle,
// only below the `written` it read under the lock.
// The worker keeps the object alive until it ends; create it with create().
//
// The static rules below (constants, numbers and error codes from answers,
// the throughput estimate) are shared with the library window; they may run
// on any thread.
class LiveUpload : public std::enable_shared_from_this<LiveUpload> {
public:
    // The content type of the streamed file.
    static inline const QString mime = QStringLiteral("video/mp4");
    // Attempts of one live part.
    static constexpr int maxAttempts = 6;
    // The measured upload throughput in the standard defaults: a double, in
    // bytes per second; absent means no estimate.
    static inline const QString throughputKey = QStringLiteral("capture.liveUploadBytesPerSec");

    // A number from a JSON answer:
    // - a JSON number: its value, a fraction cut toward zero; nothing when
    //   it is not finite or does not fit in 64 bits (integers are read
    //   exactly);
    // - true / false: 1 / 0;
    // - a text of an optional "+" or "-" and one or more digits 0-9, nothing
    //   else, whose value fits in 64 bits: that value;
    // - anything else (undefined, null, other text, an object, an array):
    //   nothing.
    static std::optional<qint64> int64(const QJsonValue& value);

    // The service's error code in an error's printed form: the text after
    // the last ": ", with double quotes, closing parentheses and spaces
    // trimmed from both ends, when every remaining character is a letter,
    // a digit or "_" (it may be empty). Nothing when there is no ": " or
    // another character remains. server("files_mpu_part_url: busy") gives
    // "busy".
    static std::optional<QString> errorCode(const QString& printed);
    static std::optional<QString> errorCode(const CaptureError& error) { return errorCode(error.description()); }

    // Folds one stored part into the throughput estimate: nothing unless
    // `bytes` >= 262,144 and `seconds` > 0.05; otherwise the rate
    // bytes / seconds is stored, blended as 0.4 * rate + 0.6 * old when an
    // estimate exists. The read and the write are separate calls: two
    // uploads storing at the same moment may lose one update.
    static void recordThroughput(qint64 bytes, double seconds, platform::Defaults& defaults);
    static void recordThroughput(qint64 bytes, double seconds);

    // The live preview's video bit rate from the estimate: 1,200,000 bits/s
    // when an estimate exists and is below 468,750 bytes/s, else 2,500,000.
    static int previewBitrate(platform::Defaults& defaults);
    static int previewBitrate();

    // ---- the streamed upload ----

    // The streamed file on the drive.
    using Completed = LiveUploadCompleted;

    // The upload code's own failure (a CaptureError of kind Failure).
    static CaptureError failure(QString text) { return CaptureError::failure(std::move(text)); }

    // Waits `seconds`; fails with CaptureError::cancelled() at once when
    // `cancel` is (or becomes) cancelled.
    using Sleep = std::function<QCoro::Task<CaptureResult<void>>(double seconds, platform::CancelToken cancel)>;
    // The default: platform::Clock::current()'s cancellable sleep.
    static QCoro::Task<CaptureResult<void>> clockSleep(double seconds, platform::CancelToken cancel);

    // An upload of the drive file `name`, spooled in `spoolDirectory` (the
    // private temporary folder when empty). The spool is created empty at
    // once; when it cannot be, the first append() records "no spool file".
    // Nothing is sent before start().
    static std::shared_ptr<LiveUpload> create(std::shared_ptr<const LiveUploadTransport> transport, QString name,
                                              QString spoolDirectory = {}, Sleep sleep = {});
    // Removes the spool when it is still there.
    ~LiveUpload();
    LiveUpload(const LiveUpload&) = delete;
    LiveUpload& operator=(const LiveUpload&) = delete;

    // Starts the worker; later calls do nothing.
    void start();
    // One segment of the preview, `isInit` for the initialization segment,
    // which must come first. Ignored after a failure, an abort or the end of
    // the preview.
    void append(const QByteArray& segment, bool isInit);
    // The preview ended after `durationMs`; none when it failed ("preview
    // failed"). Later segments are ignored.
    void previewFinished(std::optional<qint64> durationMs);
    // True once a failure is recorded or abort() was called.
    bool hasFailed() const;
    // Waits for the worker and gives its result; the same every time.
    QCoro::Task<CaptureResult<Completed>> complete();
    // Stops everything: the worker's transfer or wait in flight ends at once,
    // the spool goes, and an opened stream is aborted on the service (once).
    // A completed upload's drive file is left alone.
    void abort();

    // The spool file's path.
    QString spoolPath() const { return m_spoolPath; }

    // The private temporary folder that holds spools by default; none when
    // it cannot be made.
    static std::optional<QString> defaultSpoolDirectory();
    // Removes the spools a crashed run left in `directory` (the default one
    // when empty): regular files named "nuvaro_live_<UUID>.mp4" that no
    // upload of this process is using. Returns how many went.
    static int removeLeftoverSpools(const QString& directory = {});

    // ---- the full-quality replace ----

    // How a replace ended when it did not fail.
    using ReplaceOutcome = LiveUploadReplaceOutcome;

    // The service codes after which a replace is skipped for good, in this
    // order: "trimmed", "not_preview", "file_changed", "not_found",
    // "file_not_found".
    static const QStringList& skipCodes();
    // The error's code (errorCode()) when it is a skip code.
    static std::optional<QString> skipReason(const CaptureError& error);

    // Puts the content of the local `file` into the drive file `fileId`:
    // 1. a missing file is a file error; a size of 0: skipped "empty file",
    //    nothing sent;
    // 2. "drive_sync_replace_begin" {"p_file_id", "p_size", "p_mime",
    //    "p_if_version": null, "p_quality"}; a skip code: skipped; "busy":
    //    up to four calls, 15 s apart; "staged_file_id" must be text;
    // 3. with "multipart_id": parts of "part_size_bytes" (default 5 MiB;
    //    below 1: "drive_sync_replace_begin: bad part_size_bytes") through
    //    "files_mpu_part_url" and putPart() as "application/octet-stream",
    //    one part in memory at a time, then "files_mpu_complete"; otherwise
    //    one putPart() of the whole file to "upload_url" as "mime_type"
    //    (else `mime`);
    // 4. "drive_sync_replace_commit" {"p_file_id", "p_staged_file_id",
    //    "p_if_version": null, "p_duration_ms"}; a skip code: skipped;
    //    "r2_object_missing": up to three calls, 1 s then 2 s apart.
    // Any other problem is returned as the error (its own texts are
    // failure()s: "<rpc> returned no object", "drive_sync_replace_begin: no
    // staged_file_id", "... no upload_url", "files_mpu_part_url: no
    // part_url"); the drive file then keeps its content and the caller may
    // try again with the same arguments. `cancel` ends a wait or a call at
    // once with CaptureError::cancelled(). Runs on the calling thread's
    // event loop and holds no lock; the file is only read.
    static QCoro::Task<CaptureResult<ReplaceOutcome>> replaceFull(
        std::shared_ptr<const LiveUploadTransport> transport, QString fileId, QString file,
        std::optional<qint64> durationMs, QString mime = LiveUpload::mime,
        std::optional<QString> quality = QStringLiteral("full"), Sleep sleep = {}, platform::CancelToken cancel = {});

private:
    struct WakeUp;
    struct Finished;

    LiveUpload(std::shared_ptr<const LiveUploadTransport> transport, QString name, QString spoolDirectory,
               Sleep sleep);

    // Asks the worker to look at the state again (at most one wake-up is
    // ever queued).
    void wake();
    // On the object's thread: resumes a worker waiting for a wake-up.
    void deliverWake();
    // Records `failure` unless one is recorded; the lock is held.
    void recordLocked(CaptureError failure);
    // Fails when aborted (cancelled) or failed (the recorded failure).
    std::optional<CaptureError> deadLocked() const;
    std::optional<CaptureError> checkAlive() const;

    static QCoro::Task<void> runWorker(std::shared_ptr<LiveUpload> self);
    QCoro::Task<CaptureResult<Completed>> run();
    QCoro::Task<CaptureResult<QString>> uploadPart(QString fileId, qint64 number, QByteArray data);
    // An RPC whose answer must be an object, cancelled by abort() unless
    // `cancel` says otherwise.
    QCoro::Task<CaptureResult<QJsonObject>> object(QString name, QJsonObject params,
                                                   std::optional<platform::CancelToken> cancel = std::nullopt);
    static QCoro::Task<void> abortRemote(std::shared_ptr<LiveUpload> self);

    const QString m_name;
    const std::shared_ptr<const LiveUploadTransport> m_transport;
    const Sleep m_sleep;
    const QString m_spoolPath;
    // Cancelled by abort(): ends the worker's calls and waits.
    const platform::CancelToken m_cancel;
    // Lives on the creating thread; wake-ups and the remote abort run there.
    std::unique_ptr<QObject> m_context;
    std::atomic<bool> m_wakePending{false};
    // Touched on the context's thread only.
    std::coroutine_handle<> m_waitingWorker;
    QList<std::coroutine_handle<>> m_waitingCallers;

    mutable std::mutex m_lock;
    // Guarded by m_lock:
    std::unique_ptr<QFile> m_spool;
    qint64 m_written = 0;
    bool m_sawInit = false;
    bool m_previewEnded = false;
    std::optional<qint64> m_previewDurationMs;
    std::optional<CaptureError> m_failure;
    bool m_aborted = false;
    std::optional<QString> m_fileId;
    bool m_started = false;
    bool m_completed = false;
    // The worker's result, once it ended (set on the context's thread).
    std::optional<CaptureResult<Completed>> m_result;
};

} // namespace nuvaro::capture
