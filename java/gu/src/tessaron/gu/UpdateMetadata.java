package tessaron.gu;

import java.nio.charset.StandardCharsets;
import java.time.Instant;
import java.time.format.DateTimeParseException;
import java.util.HashMap;
import java.util.Map;
import java.util.TreeMap;

/**
 * What the vendor's signed update metadata ("Tessaron-NAME-update.p2", a signed archive holding
 * the one record "TessaronUpdate.txt") states about the published version of one component:
 * lines of "FIELD VALUE" naming the component, its version, the compressed archive's length and
 * SHA-256, and the time after which the statement no longer counts. The archive's own signature
 * binds neither its component nor its version; this does, and the length bounds the download.
 * A line "patch-FROM LENGTH SHA256" offers a patch from the earlier version FROM (see Patch).
 */
final class UpdateMetadata {
    static final String RECORD = "TessaronUpdate.txt";

    final String name;
    final long version;
    final String versionText;
    final long length;
    final byte[] sha256;
    final Instant expires;
    /** The patches offered, by the version each starts from. */
    final Map<Long, Patch> patches = new TreeMap<>();

    /** "Tessaron-NAME-FROM-to-TO-patch.p2.l2", of the stated length and SHA-256. */
    static final class Patch {
        final String fromText;
        final long from;
        final long length;
        final byte[] sha256;

        Patch(String fromText, long length, byte[] sha256) {
            this.fromText = fromText;
            this.from = Long.parseLong(fromText);
            this.length = length;
            this.sha256 = sha256;
        }

        String fileName(String component, String toText) {
            return "Tessaron-" + component + "-" + fromText + "-to-" + toText + "-patch.p2.l2";
        }
    }

    private UpdateMetadata(String name, String versionText, long length, byte[] sha256, Instant expires) {
        this.name = name;
        this.versionText = versionText;
        this.version = Long.parseLong(versionText);
        this.length = length;
        this.sha256 = sha256;
        this.expires = expires;
    }

    static String fileName(String component) {
        return "Tessaron-" + component + "-update.p2";
    }

    /** The metadata from the record's text; null, with the reason in why[0], when it is malformed. */
    static UpdateMetadata parse(byte[] text, String[] why) {
        Map<String, String> fields = new HashMap<>();
        for (String line : new String(text, StandardCharsets.UTF_8).split("\n")) {
            String[] parts = line.strip().split(" ", 2);
            if (parts.length == 2 && fields.put(parts[0], parts[1].strip()) != null) {
                why[0] = "the field " + parts[0] + " appears twice";
                return null;
            }
        }
        String name = fields.get("name");
        String version = fields.get("version");
        String length = fields.get("length");
        String sha = fields.get("sha256");
        String expires = fields.get("expires");
        if (name == null || version == null || length == null || sha == null || expires == null) {
            why[0] = "it lacks one of name, version, length, sha256 and expires";
            return null;
        }
        if (!digits(version) || !digits(length)) {
            why[0] = "its version or length is not a number of 1 to 18 digits";
            return null;
        }
        byte[] digest = sha.length() == 64 ? SignatureCheck.hexToBytes(sha) : null;
        if (digest == null) {
            why[0] = "its sha256 is not 64 hexadecimal digits";
            return null;
        }
        try {
            UpdateMetadata meta = new UpdateMetadata(name, version, Long.parseLong(length), digest,
                    Instant.parse(expires));
            meta.addPatches(fields);
            return meta;
        } catch (DateTimeParseException e) {
            why[0] = "its expiry time is not a UTC time such as 2030-01-31T12:00:00Z";
            return null;
        }
    }

    /** The patch lines; one that is malformed offers nothing, and the full archive is there anyway. */
    private void addPatches(Map<String, String> fields) {
        for (Map.Entry<String, String> field : fields.entrySet()) {
            if (!field.getKey().startsWith("patch-")) {
                continue;
            }
            String from = field.getKey().substring("patch-".length());
            String[] parts = field.getValue().split(" ");
            byte[] digest = parts.length == 2 && parts[1].length() == 64 ? SignatureCheck.hexToBytes(parts[1]) : null;
            if (digits(from) && digits(parts[0]) && digest != null) {
                Patch patch = new Patch(from, Long.parseLong(parts[0]), digest);
                patches.put(patch.from, patch);
            }
        }
    }

    private static boolean digits(String text) {
        if (text.isEmpty() || text.length() > 18) {
            return false;
        }
        for (int i = 0; i < text.length(); i++) {
            if (text.charAt(i) < '0' || text.charAt(i) > '9') {
                return false;
            }
        }
        return true;
    }
}
