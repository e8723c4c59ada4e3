package tessaron.sample.support;

/**
 * Lives in its own jar so that a started application proves that every class path entry of
 * its launch file reached the command line, not only the first.
 */
public final class Greeting {
    public static String forApp(String appName) {
        return "Hello from " + appName + ", installed and started by Tessaron";
    }

    private Greeting() {
    }
}
