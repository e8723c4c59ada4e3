package tessaron.gu;

import java.io.IOException;
import java.nio.file.Files;
import java.nio.file.Paths;

/**
 * For the tests: prints what the GU reads from each key list text named on the command line,
 * "ok=0" for one it refuses, else its sequence number and how many keys it names, so that the
 * native reader's view of the same text can be compared with it.
 */
public final class KeyListDump {
    private KeyListDump() {
    }

    public static void main(String[] args) throws IOException {
        StringBuilder out = new StringBuilder();
        for (String path : args) {
            Updater.KeyList list = new Updater.KeyList(Files.readAllBytes(Paths.get(path)));
            out.append("== ").append(path).append('\n');
            if (list.sequence < 0) {
                out.append("ok=0\n");
            } else {
                out.append("ok=1 sequence=").append(list.sequence).append(" keys=").append(list.keys.size()).append('\n');
            }
        }
        System.out.print(out);
    }
}
