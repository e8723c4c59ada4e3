package tessaron.compat;

/**
 * Ends as its argument says: "exit N" calls System.exit(N), "throw" lets main throw, anything
 * else returns from main. A shutdown hook reports that it ran.
 */
public final class ExitApp {
    public static void main(String[] args) throws InterruptedException {
        Verdict.begin();
        Runtime.getRuntime().addShutdownHook(new Thread(new Runnable() {
            @Override
            public void run() {
                Verdict.say("shutdown_hook", "ran");
            }
        }));
        String how = args.length > 0 ? args[0] : "return";
        Verdict.say("ending", how);
        if (how.equals("exit") && args.length > 1) {
            System.exit(Integer.parseInt(args[1]));
        }
        if (how.equals("throw")) {
            throw new IllegalStateException("the fixture fails on purpose");
        }
    }
}
