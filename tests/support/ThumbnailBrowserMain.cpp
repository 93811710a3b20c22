// Thumbnails a folder as GNOME's file manager does, through libgnome-desktop's
// thumbnail factory: for every file, a cached thumbnail is used, a valid
// failure record skips it, and otherwise a thumbnail is made when the factory
// can (reading the file) or a failure is recorded. Prints "<name> <what>"
// per file, what being "cached", "skipped", "made", "failed" or "unsupported".
//
// Usage: nuvaro-thumbnail-browser FOLDER
#define GNOME_DESKTOP_USE_UNSTABLE_API
#include <gio/gio.h>
#include <libgnome-desktop/gnome-desktop-thumbnail.h>

#include <cstdio>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
        return 2;
    }
    GFile* folder = g_file_new_for_path(argv[1]);
    GError* error = nullptr;
    GFileEnumerator* children = g_file_enumerate_children(
        folder, G_FILE_ATTRIBUTE_STANDARD_NAME "," G_FILE_ATTRIBUTE_STANDARD_TYPE "," G_FILE_ATTRIBUTE_STANDARD_CONTENT_TYPE
                "," G_FILE_ATTRIBUTE_TIME_MODIFIED,
        G_FILE_QUERY_INFO_NONE, nullptr, &error);
    if (!children) {
        std::fprintf(stderr, "cannot list: %s\n", error->message);
        return 1;
    }
    GnomeDesktopThumbnailFactory* factory = gnome_desktop_thumbnail_factory_new(GNOME_DESKTOP_THUMBNAIL_SIZE_NORMAL);
    while (GFileInfo* info = g_file_enumerator_next_file(children, nullptr, nullptr)) {
        if (g_file_info_get_file_type(info) != G_FILE_TYPE_REGULAR) {
            g_object_unref(info);
            continue;
        }
        GFile* child = g_file_get_child(folder, g_file_info_get_name(info));
        char* uri = g_file_get_uri(child);
        const char* type = g_file_info_get_content_type(info);
        const time_t mtime = time_t(g_file_info_get_attribute_uint64(info, G_FILE_ATTRIBUTE_TIME_MODIFIED));
        const char* what = "unsupported";
        if (char* cached = gnome_desktop_thumbnail_factory_lookup(factory, uri, mtime)) {
            what = "cached";
            g_free(cached);
        } else if (gnome_desktop_thumbnail_factory_has_valid_failed_thumbnail(factory, uri, mtime)) {
            what = "skipped";
        } else if (type && gnome_desktop_thumbnail_factory_can_thumbnail(factory, uri, type, mtime)) {
            GdkPixbuf* thumbnail = gnome_desktop_thumbnail_factory_generate_thumbnail(factory, uri, type, nullptr, nullptr);
            if (thumbnail) {
                gnome_desktop_thumbnail_factory_save_thumbnail(factory, thumbnail, uri, mtime, nullptr, nullptr);
                g_object_unref(thumbnail);
                what = "made";
            } else {
                gnome_desktop_thumbnail_factory_create_failed_thumbnail(factory, uri, mtime, nullptr, nullptr);
                what = "failed";
            }
        }
        std::printf("%s %s\n", g_file_info_get_name(info), what);
        g_free(uri);
        g_object_unref(child);
        g_object_unref(info);
    }
    g_object_unref(factory);
    g_object_unref(children);
    g_object_unref(folder);
    return 0;
}
