package tessaron.compat;

/** The application's own Greeter. */
public final class JarGreeter implements Greeter {
    @Override
    public String greeting() {
        return "greeting from the jar";
    }
}
