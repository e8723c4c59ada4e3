package tessaron.compat;

/** A service the application provides itself, listed in META-INF/services. */
public interface Greeter {
    String greeting();
}
