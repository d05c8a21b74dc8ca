function test_parallel_errors(moduleDir, sourceDir, binaryDir) %#ok<INUSD>
% An error inside a parallel worker reaches the caller as in a serial run:
% the same identifier, message and place (the parallel package of Octave 7
% would hand over a stale "load: unable to find file ..." with no
% identifier).
T = harness();
pkg('load', 'parallel');
addpath(moduleDir);
addpath(fullfile(sourceDir, 'toolbox'), '-end');

% Variables in groups of 5: many blocks, so the workers solve them.
X = seeded_layers(60, [40 50 45], 11, 5);
fit = fused_precision(X, 12, 4);
T.ok(max(fit.blocks) >= 4, sprintf('%d blocks for the workers', max(fit.blocks)));
% A start that is not positive definite inside the largest block: the
% module rejects it on the worker that solves that block.
bad = fit;
in = find(fit.blocks == mode(fit.blocks));
bad.Theta(in(2), in(1), 2) = 50;
bad.Theta(in(1), in(2), 2) = 50;
serial = caught(@() fused_precision(X, 12, 4, 'Start', bad));
parallel = caught(@() fused_precision(X, 12, 4, 'Start', bad, 'Parallel', 2));
T.ok(~isempty(serial) && ~isempty(serial.identifier), ['the serial run raises an identified error: ' ...
                                                       describe_error(serial)]);
T.ok(~isempty(parallel) && strcmp(parallel.identifier, serial.identifier) && ...
     strcmp(parallel.message, serial.message), ...
     sprintf('2 workers raise the same error\n      serial:   %s\n      parallel: %s', ...
             describe_error(serial), describe_error(parallel)));
T.ok(~isempty(parallel) && ~isempty(parallel.stack) && strcmp(parallel.stack(1).name, serial.stack(1).name), ...
     'the same place in the stack');
% The workers serve the next call as before.
again = fused_precision(X, 12, 4, 'Parallel', 2);
T.ok(again.converged && isequal(again.blocks, fit.blocks), 'the workers solve the next call');
T.finish();
end

function err = caught(f)
err = [];
try
  f();
catch e
  err = e;
end
end

function t = describe_error(e)
if isempty(e)
  t = 'no error';
else
  t = sprintf('[%s] %s', e.identifier, e.message);
end
end
