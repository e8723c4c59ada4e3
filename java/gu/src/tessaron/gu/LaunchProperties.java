package tessaron.gu;

import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.LinkedHashMap;
import java.util.Map;

/**
 * The launch-properties file the launcher hands to a started component: names and values
 * separated by single NUL bytes, with no NUL after the last value. An empty value is stored
 * as the single byte 0x04. A name may occur more than once (the launcher appends its own
 * entries after the ones it copied); the last occurrence wins, as it is the launcher's.
 */
public final class LaunchProperties {
    private static final String EMPTY_MARK = "\u0004";

    private final Map<String, String> values;

    private LaunchProperties(Map<String, String> values) {
        this.values = values;
    }

    // Read through java.io, which every JVM has loaded already; the java.nio file channels
    // would add some thirty classes to each start.
    public static LaunchProperties read(Path file) throws IOException {
        try (InputStream in = new FileInputStream(file.toFile())) {
            return parse(in.readAllBytes());
        }
    }

    public static LaunchProperties parse(byte[] content) {
        Map<String, String> values = new LinkedHashMap<>();
        if (content.length > 0) {
            String[] parts = new String(content, StandardCharsets.UTF_8).split("\0", -1);
            // An odd count means a name without its value (a cut file): that name is dropped.
            for (int i = 0; i + 1 < parts.length; i += 2) {
                String value = parts[i + 1].equals(EMPTY_MARK) ? "" : parts[i + 1];
                values.put(parts[i], value);
            }
        }
        return new LaunchProperties(values);
    }

    /** The value of "tsstat_" + name, or null when absent. */
    public String getStatic(String name) {
        return values.get("tsstat_" + name);
    }

    /** The value of "tsdyna_" + name, or null when absent. */
    public String getDynamic(String name) {
        return values.get("tsdyna_" + name);
    }

    public int size() {
        return values.size();
    }
}
