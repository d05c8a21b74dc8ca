% The joint-estimation example at small sizes: it runs from a build folder,
% both of its solves converge and agree, the solution meets the optimality
% conditions, and its figure is written where it is asked to be.
function test_example(moduleDir, sourceDir, binaryDir)
  T = harness();
  addpath(fullfile(sourceDir, 'examples'));

  % name, p, K, blockSize, seed, lambda1, lambda2
  cases = {
    'three layers',             40, 3, 8, 3,  [], []
    'two layers, light fusion', 30, 2, 6, 5,  30, 8
    'one layer',                24, 1, 6, 11, [], 0
  };
  for c = 1:size(cases, 1)
    [name, p, K, blockSize, seed, lambda1, lambda2] = cases{c, :};
    r = joint_estimation_demo(moduleDir, 'p', p, 'K', K, 'blockSize', blockSize, 'seed', seed, ...
                              'lambda1', lambda1, 'lambda2', lambda2, 'figure', false, 'quiet', true);
    T.ok(r.full.converged && r.screened.converged, [name ': both solves converged']);
    T.ok(numel(r.blocks) > 1 && max(cellfun(@numel, r.blocks)) < p, ...
         sprintf('%s: screening split the problem (%d blocks)', name, numel(r.blocks)));
    T.ok(r.relativeDifference <= 1e-4, sprintf('%s: screened and whole agree (%.1e)', name, r.relativeDifference));
    v = fused_kkt_violation(r.screened.Theta, r.data.S, r.nk, r.lambda1, r.lambda2);
    T.ok(v <= 1e-5, sprintf('%s: optimal (violation %.1e)', name, v));
    T.ok(all(r.tpr >= 0 & r.tpr <= 1 & r.fpr >= 0 & r.fpr <= 1) && mean(r.tpr) > 0.5, ...
         sprintf('%s: recovery rates (true positives %.2f)', name, mean(r.tpr)));
  end

  out = fullfile(binaryDir, 'example_figure');
  if exist(out, 'dir') ~= 7
    mkdir(out);
  end
  file = fullfile(out, 'joint_estimation_supports.png');
  if exist(file, 'file')
    delete(file);
  end
  copyfile(fullfile(moduleDir, ['*.' mexext]), out);
  printed = evalc('r = joint_estimation_demo(out, ''p'', 30, ''K'', 2, ''blockSize'', 6);');
  T.ok(~isempty(strfind(printed, 'Summary:')), 'the report ends with its summary');
  T.ok(strcmp(r.figureFile, file) && exist(file, 'file') == 2, 'the figure is written into OUTDIR');
  T.finish();
end
