package tessaron.gu;

import java.io.IOException;
import java.net.URI;
import java.net.http.HttpHeaders;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.LinkOption;
import java.nio.file.Path;
import java.nio.file.StandardCopyOption;
import java.nio.file.StandardOpenOption;
import java.util.ArrayList;
import java.util.List;

/**
 * The last answer for each small file of the update URL (metadata, key list), kept in this
 * user's private downloads folder with the validators the server gave it (ETag,
 * Last-Modified), so that the next request can be conditional. The kept copy is no more
 * trusted than a fresh answer: whoever uses it checks it the same way.
 *
 * Files: "TessaronCache-NAME" holds the body, "TessaronCache-NAME.tags" the URL it came from
 * and the validators, one "name value" a line.
 */
final class HttpCache {
    private static final String PREFIX = "TessaronCache-";
    // A validator is a short token; anything longer or with control characters is not kept.
    private static final int MAX_VALIDATOR = 200;

    /** A kept answer: its body and the headers that make a request conditional on it. */
    static final class Entry {
        final byte[] body;
        final String etag;
        final String lastModified;

        Entry(byte[] body, String etag, String lastModified) {
            this.body = body;
            this.etag = etag;
            this.lastModified = lastModified;
        }

        /** Header names and values, alternating. */
        List<String> conditions() {
            List<String> headers = new ArrayList<>();
            if (etag != null) {
                headers.add("If-None-Match");
                headers.add(etag);
            }
            if (lastModified != null) {
                headers.add("If-Modified-Since");
                headers.add(lastModified);
            }
            return headers;
        }
    }

    /**
     * The answer kept for uri, or null when there is none, it was for another URL, or it is
     * longer than max (a fresh answer would not have been taken either).
     */
    static Entry read(Path downloads, URI uri, long max) {
        String name = nameOf(uri);
        if (name == null) {
            return null;
        }
        Path body = downloads.resolve(PREFIX + name);
        Path tags = downloads.resolve(PREFIX + name + ".tags");
        try {
            if (!Files.isRegularFile(body, LinkOption.NOFOLLOW_LINKS)
                    || !Files.isRegularFile(tags, LinkOption.NOFOLLOW_LINKS)
                    || Files.size(body) > max || Files.size(tags) > 64 * 1024) {
                return null;
            }
            String url = null;
            String etag = null;
            String lastModified = null;
            for (String line : new String(Files.readAllBytes(tags), StandardCharsets.US_ASCII).split("\n")) {
                int space = line.indexOf(' ');
                if (space < 0) {
                    continue;
                }
                String key = line.substring(0, space);
                String value = line.substring(space + 1);
                if (key.equals("url")) {
                    url = value;
                } else if (key.equals("etag") && acceptable(value)) {
                    etag = value;
                } else if (key.equals("last-modified") && acceptable(value)) {
                    lastModified = value;
                }
            }
            if (!uri.toString().equals(url) || (etag == null && lastModified == null)) {
                return null;
            }
            return new Entry(Files.readAllBytes(body), etag, lastModified);
        } catch (IOException e) {
            GuMain.say("Update: cannot read the kept copy of " + uri + ": " + e);
            return null;
        }
    }

    /**
     * Keeps body as the answer for uri when the server gave a validator for it; otherwise
     * forgets what was kept, so that no request is conditional on an older answer.
     */
    static void write(Path downloads, URI uri, HttpHeaders headers, byte[] body) {
        String name = nameOf(uri);
        if (name == null) {
            return;
        }
        String etag = acceptableOrNull(headers.firstValue("ETag").orElse(null));
        String lastModified = acceptableOrNull(headers.firstValue("Last-Modified").orElse(null));
        Path bodyFile = downloads.resolve(PREFIX + name);
        Path tagsFile = downloads.resolve(PREFIX + name + ".tags");
        try {
            // The tags go first, so that a body without its tags is never used.
            Files.deleteIfExists(tagsFile);
            if (etag == null && lastModified == null) {
                Files.deleteIfExists(bodyFile);
                return;
            }
            StringBuilder tags = new StringBuilder("url ").append(uri).append('\n');
            if (etag != null) {
                tags.append("etag ").append(etag).append('\n');
            }
            if (lastModified != null) {
                tags.append("last-modified ").append(lastModified).append('\n');
            }
            replace(bodyFile, body);
            replace(tagsFile, tags.toString().getBytes(StandardCharsets.US_ASCII));
        } catch (IOException e) {
            GuMain.say("Update: cannot keep a copy of " + uri + ": " + e);
        }
    }

    /**
     * Writes file whole or not at all: into a new name beside it (never through a link), then
     * renamed over it. The ".new" suffix is what a start clears as unfinished in the downloads.
     */
    static void replace(Path file, byte[] bytes) throws IOException {
        Path fresh = file.resolveSibling(file.getFileName() + ".new");
        Files.deleteIfExists(fresh);
        Files.write(fresh, bytes, StandardOpenOption.CREATE_NEW, StandardOpenOption.WRITE, LinkOption.NOFOLLOW_LINKS);
        Files.move(fresh, file, StandardCopyOption.REPLACE_EXISTING, StandardCopyOption.ATOMIC_MOVE);
    }

    /** The last segment of uri's path when it is a plain file name, else null. */
    private static String nameOf(URI uri) {
        String path = uri.getPath();
        String name = path == null ? "" : path.substring(path.lastIndexOf('/') + 1);
        return name.matches("[A-Za-z0-9._-]{1,100}") ? name : null;
    }

    private static String acceptableOrNull(String value) {
        return value != null && acceptable(value) ? value : null;
    }

    private static boolean acceptable(String value) {
        if (value.isEmpty() || value.length() > MAX_VALIDATOR) {
            return false;
        }
        for (int i = 0; i < value.length(); i++) {
            char c = value.charAt(i);
            if (c < 0x20 || c >= 0x7f) {
                return false;
            }
        }
        return true;
    }

    private HttpCache() {
    }
}
