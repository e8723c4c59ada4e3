package tessaron.gu;

import java.awt.BorderLayout;
import java.awt.Image;
import java.awt.event.ActionEvent;
import java.awt.event.ActionListener;
import java.awt.event.WindowAdapter;
import java.awt.event.WindowEvent;
import java.nio.file.Path;
import java.util.concurrent.CountDownLatch;
import java.util.concurrent.TimeUnit;
import javax.swing.BorderFactory;
import javax.swing.ImageIcon;
import javax.swing.JButton;
import javax.swing.JFrame;
import javax.swing.JLabel;
import javax.swing.JPanel;
import javax.swing.JProgressBar;
import javax.swing.SwingUtilities;
import javax.swing.WindowConstants;

/**
 * The desktop side of FirstInstallWait, in a class of its own: only loaded on a runtime that
 * has java.desktop, and only when a first start waits. The splash image above a bar, a line
 * of text and a Cancel button; closing the window cancels too.
 */
final class ProgressWindow {
    // Wider splash images are shown scaled down to this width.
    private static final int MAX_IMAGE_WIDTH = 640;
    // Room for the longest line of figures without a splash image to set the width.
    private static final int MIN_WIDTH = 400;
    // A display that takes longer than this to show a window is treated as none.
    private static final long OPEN_LIMIT_MS = 3000;
    // How long close() waits for the window to go.
    private static final long CLOSE_LIMIT_MS = 1000;

    private final JFrame frame;
    private final JProgressBar bar = new JProgressBar(0, 1000);
    private final JLabel detail = new JLabel(" ");
    private volatile boolean cancelRequested;

    private ProgressWindow(String title, String heading, Path image) {
        frame = new JFrame(title);
        frame.setDefaultCloseOperation(WindowConstants.DO_NOTHING_ON_CLOSE);
        frame.addWindowListener(new WindowAdapter() {
            @Override
            public void windowClosing(WindowEvent e) {
                cancelRequested = true;
            }
        });
        JPanel content = new JPanel(new BorderLayout(0, 8));
        content.setBorder(BorderFactory.createEmptyBorder(0, 0, 12, 0));
        if (image != null) {
            content.add(new JLabel(icon(image)), BorderLayout.NORTH);
        }
        JPanel progress = new JPanel(new BorderLayout(0, 6));
        progress.setBorder(BorderFactory.createEmptyBorder(image != null ? 0 : 12, 12, 0, 12));
        progress.add(new JLabel(heading), BorderLayout.NORTH);
        bar.setIndeterminate(true);
        progress.add(bar, BorderLayout.CENTER);
        progress.add(detail, BorderLayout.SOUTH);
        content.add(progress, BorderLayout.CENTER);
        JButton cancel = new JButton("Cancel");
        cancel.addActionListener(new ActionListener() {
            @Override
            public void actionPerformed(ActionEvent e) {
                cancelRequested = true;
                cancel.setEnabled(false);
                detail.setText("cancelling");
            }
        });
        JPanel buttons = new JPanel(new BorderLayout());
        buttons.setBorder(BorderFactory.createEmptyBorder(0, 12, 0, 12));
        buttons.add(cancel, BorderLayout.EAST);
        content.add(buttons, BorderLayout.SOUTH);
        frame.setContentPane(content);
        frame.setResizable(false);
        frame.pack();
        if (frame.getWidth() < MIN_WIDTH) {
            frame.setSize(MIN_WIDTH, frame.getHeight());
        }
        frame.setLocationRelativeTo(null);
        frame.setVisible(true);
    }

    private static ImageIcon icon(Path image) {
        ImageIcon icon = new ImageIcon(image.toString());
        if (icon.getIconWidth() > MAX_IMAGE_WIDTH) {
            int height = icon.getIconHeight() * MAX_IMAGE_WIDTH / icon.getIconWidth();
            icon = new ImageIcon(icon.getImage().getScaledInstance(MAX_IMAGE_WIDTH, height, Image.SCALE_SMOOTH));
        }
        return icon;
    }

    /**
     * The window, shown; null (logged) when no window can be opened here. A display that takes
     * the connection but never answers holds whichever thread first touches the toolkit, so
     * that is a thread of its own, and the wait for it is bounded.
     */
    static ProgressWindow open(String title, String heading, Path image) {
        Opening opening = new Opening(title, heading, image);
        Thread thread = new Thread(opening, "tessaron-progress-window");
        thread.setDaemon(true);
        thread.start();
        return opening.await();
    }

    /** Makes the window on the toolkit's thread; a window that comes too late is closed again. */
    private static final class Opening implements Runnable {
        private final String title;
        private final String heading;
        private final Path image;
        private final CountDownLatch done = new CountDownLatch(1);
        private ProgressWindow made;
        private Throwable problem;
        private boolean abandoned;

        Opening(String title, String heading, Path image) {
            this.title = title;
            this.heading = heading;
            this.image = image;
        }

        @Override
        public void run() {
            ProgressWindow[] result = new ProgressWindow[1];
            Throwable failure = null;
            try {
                SwingUtilities.invokeAndWait(new Runnable() {
                    @Override
                    public void run() {
                        result[0] = new ProgressWindow(title, heading, image);
                    }
                });
            } catch (Throwable e) {
                // A display that cannot be opened shows up here (AWTError, HeadlessException).
                failure = e.getCause() != null ? e.getCause() : e;
            }
            synchronized (this) {
                made = result[0];
                problem = failure;
                if (abandoned && made != null) {
                    made.close();
                }
            }
            done.countDown();
        }

        ProgressWindow await() {
            try {
                done.await(OPEN_LIMIT_MS, TimeUnit.MILLISECONDS);
            } catch (InterruptedException e) {
                Thread.currentThread().interrupt();
            }
            String reason;
            synchronized (this) {
                if (made != null) {
                    return made;
                }
                abandoned = true;
                reason = problem != null ? StartProblem.firstLine(problem)
                        : "the display did not answer within " + OPEN_LIMIT_MS + " ms";
            }
            GuMain.say("WARNING - the progress window cannot be shown (" + reason + "); progress goes to standard error");
            return null;
        }
    }

    /** Shows permille of the bar done (indeterminate when negative) and the text. */
    void show(int permille, String text) {
        SwingUtilities.invokeLater(new Runnable() {
            @Override
            public void run() {
                if (cancelRequested) {
                    return;
                }
                bar.setIndeterminate(permille < 0);
                if (permille >= 0) {
                    bar.setValue(permille);
                }
                detail.setText(text);
            }
        });
    }

    boolean cancelRequested() {
        return cancelRequested;
    }

    /** Closes the window and waits a little for it to go, never for a toolkit that has stopped answering. */
    void close() {
        CountDownLatch gone = new CountDownLatch(1);
        SwingUtilities.invokeLater(new Runnable() {
            @Override
            public void run() {
                frame.dispose();
                gone.countDown();
            }
        });
        try {
            gone.await(CLOSE_LIMIT_MS, TimeUnit.MILLISECONDS);
        } catch (InterruptedException e) {
            Thread.currentThread().interrupt();
        }
    }
}
