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
 * A component's launch file "TessaronLaunch": NUL-terminated text fields read in the order
 * of {@link Field}, this side's copy of the table the native launcher and the builder share
 * (the tests read the same files with both and compare every field). Fields are read
 * exactly as the launcher reads them (a field too long for its size is cut and its rest read
 * as the next field; fields a file leaves out read as empty text or 0), so both sides agree
 * on what any file means.
 */
public final class LaunchFile {
    public static final String FILE_NAME = "TessaronLaunch";

    enum Kind { NUMBER, FLAG, TEXT, COUNT, ENTRY }

    /** The fields in file order, each with the first format version that carries it. */
    enum Field {
        VERSION("LaunchFile VER", Kind.NUMBER, 0),
        CLASS("Class", Kind.TEXT, 0),
        CLASS_ON_UPDATE("Class OnUpdate", Kind.TEXT, 0),
        APP_NAME("App Name", Kind.TEXT, 0),
        OS_ICNS("OS ICNS", Kind.TEXT, 0),
        URL_REQUIRED("URL Required", Kind.FLAG, 0),
        JVM_MEM("jvmMem (old)", Kind.NUMBER, 0),
        JVM_STACK("jvmStack (old)", Kind.NUMBER, 0),
        CLASSPATH_COUNT("Classpath Count", Kind.COUNT, 0),
        CLASSPATH_ENTRY("Classpath Entry", Kind.ENTRY, 0),
        EXTRA_ARGS_COUNT("Extra Args Count", Kind.COUNT, 0),
        EXTRA_ARGS_ENTRY("Extra Args Entry", Kind.ENTRY, 0),
        COMPATIBILITY_CLASS("Main Class JRECompatibility", Kind.TEXT, 3),
        POST_INSTALL_CLASS("Main Class PostInstall", Kind.TEXT, 4),
        PRE_UNINSTALL_CLASS("Main Class PreUninstall", Kind.TEXT, 4),
        APP_JVM_OPTION_COUNT("App JVM Option Count", Kind.COUNT, 5),
        APP_JVM_OPTION_ENTRY("App JVM Option Entry", Kind.ENTRY, 5),
        MUST_FORK("Must Fork", Kind.FLAG, 6),
        SAME_JVM("Same JVM", Kind.FLAG, 7);

        final String label;
        final Kind kind;
        final int since;

        Field(String label, Kind kind, int since) {
            this.label = label;
            this.kind = kind;
            this.since = since;
        }
    }

    public long formatVersion;
    public String mainClass = "";
    public String classOnUpdate = "";
    public String appName = "";
    public String osIcns = "";
    public boolean urlRequired;
    public int jvmMem;
    public int jvmStack;
    public final List<String> classPath = new ArrayList<>();
    public final List<String> extraArgs = new ArrayList<>();
    public String compatibilityClass = "";
    public String postInstallClass = "";
    public String preUninstallClass = "";
    public final List<String> jvmOptions = new ArrayList<>();
    public boolean mustFork;
    // Format 7 on: the application may start inside this component's own JVM. The native
    // launcher never reads this far.
    public boolean sameJvm;
    // Each count as the file gives it; a file that ends first has fewer entries (entries
    // past its end would all be empty).
    public long classPathCount;
    public long extraArgsCount;
    public long jvmOptionCount;

    private static final int STRING_SIZE = 1024;
    private static final int NUMBER_SIZE = 40;

    public static LaunchFile read(Path file) throws IOException {
        // java.io rather than java.nio, for the reason given in LaunchProperties.read.
        try (InputStream in = new BufferedInputStream(new FileInputStream(file.toFile()))) {
            FieldReader fields = new FieldReader(in);
            LaunchFile lf = new LaunchFile();
            for (Field f : Field.values()) {
                if (f != Field.VERSION && lf.formatVersion < f.since) {
                    break;
                }
                switch (f.kind) {
                    case NUMBER:
                    case FLAG:
                        lf.setNumber(f, fields.number());
                        break;
                    case TEXT:
                        lf.setText(f, fields.text(STRING_SIZE));
                        break;
                    case COUNT:
                        long count = fields.number();
                        lf.setNumber(f, count);
                        List<String> entries = lf.entries(f);
                        for (long i = 0; i < count && !fields.ended; i++) {
                            entries.add(fields.text(STRING_SIZE));
                        }
                        break;
                    case ENTRY:
                        break; // read with its count
                }
            }
            return lf;
        }
    }

    private void setNumber(Field f, long value) {
        switch (f) {
            case VERSION: formatVersion = value; break;
            case URL_REQUIRED: urlRequired = value == 1; break;
            case JVM_MEM: jvmMem = (int) value; break;
            case JVM_STACK: jvmStack = (int) value; break;
            case CLASSPATH_COUNT: classPathCount = value; break;
            case EXTRA_ARGS_COUNT: extraArgsCount = value; break;
            case APP_JVM_OPTION_COUNT: jvmOptionCount = value; break;
            case MUST_FORK: mustFork = value == 1; break;
            case SAME_JVM: sameJvm = value == 1; break;
            default: throw new IllegalArgumentException(f.label);
        }
    }

    private void setText(Field f, String value) {
        switch (f) {
            case CLASS: mainClass = value; break;
            case CLASS_ON_UPDATE: classOnUpdate = value; break;
            case APP_NAME: appName = value; break;
            case OS_ICNS: osIcns = value; break;
            case COMPATIBILITY_CLASS: compatibilityClass = value; break;
            case POST_INSTALL_CLASS: postInstallClass = value; break;
            case PRE_UNINSTALL_CLASS: preUninstallClass = value; break;
            default: throw new IllegalArgumentException(f.label);
        }
    }

    private List<String> entries(Field count) {
        switch (count) {
            case CLASSPATH_COUNT: return classPath;
            case EXTRA_ARGS_COUNT: return extraArgs;
            case APP_JVM_OPTION_COUNT: return jvmOptions;
            default: throw new IllegalArgumentException(count.label);
        }
    }

    /** The launcher's text-field reader over one stream. */
    private static final class FieldReader {
        private final InputStream in;
        boolean ended;

        FieldReader(InputStream in) {
            this.in = in;
        }

        /** Up to size - 1 bytes, ended by a NUL (consumed) or the end of the stream. */
        byte[] field(int size) throws IOException {
            ByteArrayOutputStream field = new ByteArrayOutputStream();
            while (field.size() < size - 1) {
                int b = in.read();
                if (b < 0) {
                    ended = true;
                    break;
                }
                if (b == 0) {
                    break;
                }
                field.write(b);
            }
            return field.toByteArray();
        }

        String text(int size) throws IOException {
            return new String(field(size), StandardCharsets.UTF_8);
        }

        /** A decimal field parsed like atol: blanks, an optional sign, digits up to the first other byte. */
        long number() throws IOException {
            byte[] text = field(NUMBER_SIZE);
            int i = 0;
            while (i < text.length && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) {
                i++;
            }
            boolean negative = false;
            if (i < text.length && (text[i] == '+' || text[i] == '-')) {
                negative = text[i] == '-';
                i++;
            }
            long value = 0;
            for (; i < text.length && text[i] >= '0' && text[i] <= '9'; i++) {
                int digit = text[i] - '0';
                if (value > (Long.MAX_VALUE - digit) / 10) {
                    return negative ? Long.MIN_VALUE : Long.MAX_VALUE;
                }
                value = value * 10 + digit;
            }
            return negative ? -value : value;
        }
    }
}
