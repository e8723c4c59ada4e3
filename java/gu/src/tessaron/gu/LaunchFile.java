package tessaron.gu;

import java.io.BufferedInputStream;
import java.io.ByteArrayOutputStream;
import java.io.FileInputStream;
import java.io.IOException;
import java.io.InputStream;
import java.nio.charset.StandardCharsets;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;

/**
 * A component's launch file "TessaronLaunch": NUL-terminated text fields read in a fixed
 * order. Fields a file leaves out (it ends early) read as empty text or 0, the way the
 * native launcher reads them, so both sides agree on what a short file means.
 */
public final class LaunchFile {
    public static final String FILE_NAME = "TessaronLaunch";

    public int formatVersion;
    public String mainClass = "";
    public String appName = "";
    public int jvmMem;
    public int jvmStack;
    public final List<String> classPath = new ArrayList<>();
    public final List<String> extraArgs = new ArrayList<>();
    public String compatibilityClass = "";
    public final List<String> jvmOptions = new ArrayList<>();
    public boolean mustFork;
    // Format 7 on: the application may start inside this component's own JVM. The native
    // launcher never reads this far.
    public boolean sameJvm;

    private static final int STRING_SIZE = 1024;
    private static final int NUMBER_SIZE = 40;

    public static LaunchFile read(Path file) throws IOException {
        // java.io rather than java.nio, for the reason given in LaunchProperties.read.
        try (InputStream in = new BufferedInputStream(new FileInputStream(file.toFile()))) {
            LaunchFile lf = new LaunchFile();
            lf.formatVersion = (int) readNumber(in);
            lf.mainClass = readString(in, STRING_SIZE);
            readString(in, STRING_SIZE); // class on update
            lf.appName = readString(in, STRING_SIZE);
            readString(in, STRING_SIZE); // icon
            readNumber(in); // URL required
            lf.jvmMem = (int) readNumber(in);
            lf.jvmStack = (int) readNumber(in);
            long count = readNumber(in);
            for (long i = 0; i < count; i++) {
                lf.classPath.add(readString(in, STRING_SIZE));
            }
            count = readNumber(in);
            for (long i = 0; i < count; i++) {
                lf.extraArgs.add(readString(in, STRING_SIZE));
            }
            if (lf.formatVersion >= 3) {
                lf.compatibilityClass = readString(in, STRING_SIZE);
            }
            if (lf.formatVersion >= 4) {
                readString(in, STRING_SIZE); // post-install class
                readString(in, STRING_SIZE); // pre-uninstall class
            }
            if (lf.formatVersion >= 5) {
                count = readNumber(in);
                for (long i = 0; i < count; i++) {
                    lf.jvmOptions.add(readString(in, STRING_SIZE));
                }
            }
            if (lf.formatVersion >= 6) {
                lf.mustFork = readNumber(in) == 1;
            }
            if (lf.formatVersion >= 7) {
                lf.sameJvm = readNumber(in) == 1;
            }
            return lf;
        }
    }

    /** One field up to its NUL or the end of the stream; bytes past size - 1 are dropped. */
    static String readString(InputStream in, int size) throws IOException {
        ByteArrayOutputStream field = new ByteArrayOutputStream();
        int b;
        while ((b = in.read()) > 0) {
            if (field.size() < size - 1) {
                field.write(b);
            }
        }
        return field.toString(StandardCharsets.UTF_8);
    }

    /** A decimal field parsed like atol: optional sign, digits up to the first other byte. */
    static long readNumber(InputStream in) throws IOException {
        String text = readString(in, NUMBER_SIZE).strip();
        int i = 0;
        boolean negative = false;
        if (i < text.length() && (text.charAt(i) == '+' || text.charAt(i) == '-')) {
            negative = text.charAt(i) == '-';
            i++;
        }
        long value = 0;
        while (i < text.length() && text.charAt(i) >= '0' && text.charAt(i) <= '9' && value < Long.MAX_VALUE / 10) {
            value = value * 10 + (text.charAt(i) - '0');
            i++;
        }
        return negative ? -value : value;
    }
}
