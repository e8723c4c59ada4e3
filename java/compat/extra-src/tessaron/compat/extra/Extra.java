package tessaron.compat.extra;

/** Lives in a jar of its own, reached only through the main jar's manifest. */
public final class Extra {
    public static String name() {
        return "extra jar reached";
    }

    private Extra() {
    }
}
