#include "platform/fileprovider/host/FuseMount.h"

#include "platform/fileprovider/host/DriveHost.h"
#include "platform/fileprovider/host/FoundFiles.h"
#include "platform/fileprovider/host/FuseMountState.h"
#include "platform/fileprovider/host/MountTable.h"

#include <QDir>
#include <QFile>
#include <QScopeGuard>

#include <fcntl.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

// Mounting a domain's file system, and unmounting it.

namespace nuvaro::platform::fp::host {

Q_LOGGING_CATEGORY(lcDriveMount, "nuvaro.drive.mount")

using namespace mounts;

std::shared_ptr<FuseMount::State> FuseMount::State::keepAlive() { return weak.lock(); }

std::unique_ptr<FuseMount> FuseMount::mount(DriveFileSystem& fileSystem, const QString& mountPath, QString* error)
{
    return mount(fileSystem, mountPath, Options(), error);
}

std::unique_ptr<FuseMount> FuseMount::mount(DriveFileSystem& fileSystem, const QString& mountPath, Options options,
                                            QString* error)
{
    const auto fail = [error](const QString& why) -> std::unique_ptr<FuseMount> {
        if (error)
            *error = why;
        return nullptr;
    };
    detachLeftovers(mountPath);
    const QString& domain = fileSystem.domain();
    if (!mountable(mountPath, domain))
        return fail(QStringLiteral("the folder holds files of its own or is hidden: the drive would hide them"));
    const QByteArray nativePath = QFile::encodeName(mountPath);
    // The mark keeps what the folder was before the first mount took it,
    // for the domain's removal to give it back.
    std::optional<FolderMark> mark = readMark(mountPath);
    if (!mark || mark->domain != domain) {
        struct stat before {};
        mark = FolderMark{domain, std::nullopt};
        if (::stat(nativePath.constData(), &before) == 0)
            mark->mode = unsigned(before.st_mode & 07777);
    }
    if (!QDir().mkpath(mountPath) || ::chmod(nativePath.constData(), 0755) != 0)
        return fail(QStringLiteral("cannot make the mount folder"));
    if (!writeMark(mountPath, *mark))
        return fail(QStringLiteral("cannot mark the mount folder"));
    // Files saved in the bare folder while no mount covered it go into the
    // drive, never under the mount.
    const std::optional<QString> found = fileSystem.host().files().foundFolder(fileSystem.domain());
    if (!found || !FoundFiles::moveOut(mountPath, *found, {QLatin1String(kFolderMark)}))
        return fail(QStringLiteral("files in the mount folder cannot be moved into the drive"));
    // Nothing can be saved there unseen while no mount covers it: the bare
    // folder is made read-only through a handle taken before mounting, once
    // mounted or failed (fusermount3 refuses a folder its user cannot write).
    // The mode stays under the mount and shows again whenever it goes, a
    // kill included.
    const int bare = ::open(nativePath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (bare < 0)
        return fail(QStringLiteral("cannot open the mount folder"));
    const auto closeBare = qScopeGuard([bare] {
        ::fchmod(bare, 0555);
        ::close(bare);
    });
    auto state = std::make_shared<State>();
    state->weak = state;
    state->fs = &fileSystem;
    state->rawFs = &fileSystem;
    state->path = mountPath;

    const QByteArray fsName = "fsname=nuvaro-drive";
    std::vector<QByteArray> arguments{"nuvaro-drive", "-o", fsName, "-o", "subtype=nuvaro", "-o", "default_permissions"};
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    fuse_args args = FUSE_ARGS_INIT(int(argv.size()), argv.data());
    state->session = fuse_session_new(&args, &fuseOperations(), sizeof(fuse_lowlevel_ops), state.get());
    fuse_opt_free_args(&args);
    if (!state->session)
        return fail(QStringLiteral("cannot start a FUSE session"));
    if (fuse_session_mount(state->session, QFile::encodeName(mountPath).constData()) != 0)
        return fail(QStringLiteral("the kernel refused to mount the drive (is /dev/fuse there?)"));
    // The same device, read and written through our hooks (see wire), and
    // read without blocking (see readRequest).
    const int device = fuse_session_fd(state->session);
    state->passthroughAllowed = options.passthrough;
    state->stopReading = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (state->stopReading < 0 || ::fcntl(device, F_SETFL, ::fcntl(device, F_GETFL) | O_NONBLOCK) != 0
        || fuse_session_custom_io(state->session, &passthroughIo(), device) != 0) {
        fuse_session_unmount(state->session);
        return fail(QStringLiteral("cannot read the kernel's requests"));
    }
    state->keeper = std::make_unique<ConnectionKeeper>(fuse_session_fd(state->session));
    state->notices = std::make_unique<KernelNotices>(fuse_session_fd(state->session));
    state->mounted = true;
    fileSystem.setKernelCache(state.get());
    fileSystem.setMountPath(mountPath);
    state->loop = std::thread([session = state->session] {
        fuse_loop_config config{};
        config.clone_fd = 0;
        config.max_idle_threads = 8;
        fuse_session_loop_mt(session, &config);
    });
    qCInfo(lcDriveMount) << "mounted" << mountPath;
    FoundFiles::takeIn(fileSystem, *found);
    return std::unique_ptr<FuseMount>(new FuseMount(std::move(state)));
}

FuseMount::FuseMount(std::shared_ptr<State> state) : m_state(std::move(state)) {}

FuseMount::~FuseMount()
{
    if (DriveFileSystem* fs = m_state->fs.data()) {
        fs->setKernelCache(nullptr);
        fs->setMountPath(QString());
    }
    m_state->mounted = false;
    fuse_session_exit(m_state->session);
    const std::optional<QByteArray> connection = connectionOf(m_state->path);
    // Aborting the connection first fails the requests in flight, which
    // frees a notice waiting for their locks, and ends the loop without
    // waiting for the mount's users (their calls fail). Where it can't be
    // aborted, the keeper fails the requests not read yet. The notices stop
    // before the unmount closes the device they are written to. The mount
    // is detached: it goes when its last user does.
    if (connection)
        abortConnection(*connection, m_state->path);
    m_state->keeper->end();
    m_state->notices->stop();
    // The threads reading requests end whether or not one comes; the
    // requests they read and left for the file system's thread fail once
    // the unmount closes the device.
    m_state->stopping.store(true, std::memory_order_release);
    const uint64_t stop = 1;
    if (::write(m_state->stopReading, &stop, sizeof stop) != ssize_t(sizeof stop))
        qCWarning(lcDriveMount) << "cannot stop reading the kernel's requests";
    if (m_state->loop.joinable())
        m_state->loop.join();
    fuse_session_unmount(m_state->session);
    // Answers still queued for the file system's thread keep the session
    // alive (State) until they ran, and so does the file system for the
    // answers it still owes (a listing or a download that ends later).
    if (DriveFileSystem* fs = m_state->fs.data())
        QObject::connect(fs, &QObject::destroyed, fs, [state = m_state] {});
}

const QString& FuseMount::path() const { return m_state->path; }

} // namespace nuvaro::platform::fp::host
