package tessaron.sample;

/** Declares a candidate runtime fit for the sample application by exiting with 72. */
public final class SampleCompatibility {
    public static void main(String[] args) {
        System.out.println("[App] Runtime " + System.getProperty("java.home") + " is compatible");
        System.out.flush();
        System.exit(72);
    }

    private SampleCompatibility() {
    }
}
