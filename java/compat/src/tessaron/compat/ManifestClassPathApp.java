package tessaron.compat;

import tessaron.compat.extra.Extra;

/** A class from a jar that only the Class-Path entry of the main jar's manifest names. */
public final class ManifestClassPathApp {
    public static void main(String[] args) throws InterruptedException {
        Verdict.begin();
        String found;
        try {
            found = Extra.name();
        } catch (NoClassDefFoundError e) {
            found = "missing";
        }
        Verdict.say("manifest_class_path", found);
    }
}
