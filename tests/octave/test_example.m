% The joint-estimation example at small sizes: it runs from a build folder,
% the path's choice (stability selection by default) is used, both of its solves converge and
% agree, the solution meets the optimality conditions, the printed recovery
% table is what a caller gets in RESULT, and its figures are written where
% it is asked to (never into the repository root).
function test_example(moduleDir, sourceDir, binaryDir)
  T = harness();
  addpath(fullfile(sourceDir, 'examples'));

  % name, p, K, blockSize, seed, lambda1, lambda2 ([]: the grid chosen by the path)
  cases = {
    'three layers',             40, 3, 8, 3,  [], []
    'two layers, light fusion', 30, 2, 6, 5,  2.5, 0.7
    'one layer',                24, 1, 6, 11, [], 0
  };
  for c = 1:size(cases, 1)
    [name, p, K, blockSize, seed, lambda1, lambda2] = cases{c, :};
    r = joint_estimation_demo(moduleDir, 'p', p, 'K', K, 'blockSize', blockSize, 'seed', seed, ...
                              'lambda1', lambda1, 'lambda2', lambda2, 'figure', false, 'quiet', true);
    [i1, i2] = deal(r.path.index(1), r.path.index(2));
    T.ok(r.lambda1 == r.path.lambda1(i1) && r.lambda2 == r.path.lambda2(i2) && ...
         strcmp(r.path.criterion, 'stability'), ...
         sprintf('%s: the weights are the stability choice of the path (%g, %g)', name, r.lambda1, r.lambda2));
    if isempty(lambda1)
      T.ok(numel(r.path.lambda1) == 8 && r.path.lambda1(1) == r.path.lambda1Max, ...
           [name ': lambda1 grid chosen from the data, from lambda1Max down']);
    else
      T.ok(isequal(r.path.lambda1, lambda1) && isequal(r.path.lambda2, lambda2), ...
           [name ': the weights passed are the grid']);
    end
    T.ok(r.full.converged && r.screened.converged, [name ': both solves converged']);
    T.ok(numel(r.blocks) > 1 && max(cellfun(@numel, r.blocks)) < p, ...
         sprintf('%s: screening split the problem (%d blocks)', name, numel(r.blocks)));
    T.ok(r.relativeDifference <= 1e-4, sprintf('%s: screened and whole agree (%.1e)', name, r.relativeDifference));
    v = kkt_violation(r.screened.Theta, r.data.S, r.screened.weights, r.lambda1, r.lambda2);
    T.ok(v <= 1e-5, sprintf('%s: optimal (violation %.1e)', name, v));
    [precision, tpr, fpr] = recovery(r.screened.Theta, r.data.Theta);
    T.ok(isequaln(r.precision, precision) && isequal(r.tpr, tpr) && isequal(r.fpr, fpr), ...
         [name ': precision and rates, counted pair by pair']);
    % Stability selection trades recall for precision; alone (K = 1, p = 24)
    % it keeps somewhat under half of the true edges.
    T.ok(mean(tpr) > 0.5 - 0.1 * (K == 1) && all(precision > 0.5), ...
         sprintf('%s: recovery (true positives %.2f, precision %.2f)', name, mean(tpr), min(precision)));
  end

  out = fullfile(binaryDir, 'example_figure');
  if exist(out, 'dir') ~= 7
    mkdir(out);
  end
  names = {'joint_estimation_graphs.png', 'joint_estimation_path.png', 'joint_estimation_network.png'};
  for f = names
    if exist(fullfile(out, f{1}), 'file')
      delete(fullfile(out, f{1}));
    end
  end
  copyfile(fullfile(moduleDir, ['*.' mexext]), out);
  printed = evalc('r = joint_estimation_demo(out, ''p'', 30, ''K'', 2, ''blockSize'', 6);');
  T.ok(~isempty(strfind(printed, 'Summary:')), 'the report ends with its summary');
  check_edge_files(T, r.edgeReport, r.screened.Theta, r.screened.variableNames, ...
                   r.screened.layerNames, printed, 'joint_estimation_demo');
  T.ok(strcmp(fileparts(r.edgeReport.csv), out) && strcmp(fileparts(r.edgeReport.graphml), out), ...
       'the edge files are written into OUTDIR');
  T.ok(~isempty(strfind(printed, sprintf('chosen: lambda1 = %.5g (sparsity), lambda2 = %.5g', ...
                                         r.lambda1, r.lambda2))), 'the report names the chosen weights');
  % The table row of each layer: layer, true edges, estimated edges, precision, TPR, FPR.
  for k = 1:2
    row = regexp(printed, sprintf('\\n\\s+%d\\s+(\\d+)\\s+(\\d+)\\s+([\\d.]+)\\s+([\\d.]+)\\s+([\\d.]+)\\n', k), ...
                 'tokens', 'once');
    values = str2double(row);
    T.ok(numel(values) == 5 && values(2) == r.screened.edges(k) && ...
         abs(values(3) - r.precision(k)) <= 5e-4 && abs(values(4) - r.tpr(k)) <= 5e-4 && ...
         abs(values(5) - r.fpr(k)) <= 5e-5, sprintf('layer %d: the printed precision, TPR and FPR', k));
  end
  T.ok(strcmp(r.files.graphs, fullfile(out, names{1})) && is_png(r.files.graphs) && ...
       strcmp(r.files.path, fullfile(out, names{2})) && is_png(r.files.path) && ...
       strcmp(r.files.network, fullfile(out, names{3})) && is_png(r.files.network), ...
       'the three figures are written into OUTDIR as PNG');

  T.error('joint_estimation_demo:outDir', @() joint_estimation_demo(sourceDir, 'quiet', true), ...
          'the repository root as OUTDIR');
  T.error('joint_estimation_demo:outDir', @() joint_estimation_demo(fullfile(out, 'missing'), ...
          'quiet', true), 'a folder that does not exist');
  addpath(moduleDir);
  % tempdir is TMPDIR: one of this run's own, so that two runs of the suite
  % do not write the same files.
  saved = getenv('TMPDIR');
  private = tempname(binaryDir);
  mkdir(private);
  setenv('TMPDIR', private);
  r = joint_estimation_demo([], 'p', 20, 'K', 2, 'blockSize', 5, 'numLambda1', 4, ...
                            'numLambda2', 2, 'quiet', true);
  setenv('TMPDIR', saved);
  T.ok(strcmp(fileparts(r.files.graphs), fullfile(private, 'joint_estimation_demo')) && ...
       is_png(r.files.graphs), 'no OUTDIR: the figures go to a folder under tempdir');
  remove_tree(private);
  T.finish();
end

function [precision, tpr, fpr] = recovery(Z, Theta)
  % Pairs i < j, an edge where either triangle is non-zero.
  p = size(Z, 1);
  K = size(Z, 3);
  [precision, tpr, fpr] = deal(nan(1, K), zeros(1, K), zeros(1, K));
  for k = 1:K
    [hit, estimated, actual, pairs] = deal(0);
    for i = 1:p
      for j = i + 1:p
        e = Z(i, j, k) ~= 0 || Z(j, i, k) ~= 0;
        a = Theta(i, j, k) ~= 0 || Theta(j, i, k) ~= 0;
        hit = hit + (e && a);
        estimated = estimated + e;
        actual = actual + a;
        pairs = pairs + 1;
      end
    end
    if estimated > 0
      precision(k) = hit / estimated;
    end
    tpr(k) = hit / max(1, actual);
    fpr(k) = (estimated - hit) / max(1, pairs - actual);
  end
end
