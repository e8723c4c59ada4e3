package tessaron.gu;

/**
 * Run by the native launcher on a candidate Java runtime with the DedarurAvuzuvo's class
 * path. Reaching main at all proves the runtime loads these classes; status 72 says so, unless
 * the runtime lacks the HTTP client that updates need.
 */
public final class GuCompatibility {
    static final int COMPATIBLE = 72;

    public static void main(String[] args) {
        if (ModuleLayer.boot().findModule("java.net.http").isEmpty()) {
            System.out.println("[GU] Runtime " + System.getProperty("java.home")
                    + " has no java.net.http module: not compatible");
            System.out.flush();
            System.exit(1);
        }
        System.out.println("[GU] Runtime " + System.getProperty("java.home") + " (Java "
                + System.getProperty("java.version") + ") is compatible");
        System.out.flush();
        System.exit(COMPATIBLE);
    }

    private GuCompatibility() {
    }
}
