% The joint-estimation example at small sizes: the problem solved block by
% block after screening equals the problem solved whole, both meet the
% optimality conditions, and the objective comes down from the start.
function test_example(moduleDir, sourceDir, binaryDir)
  addpath(moduleDir);
  addpath(fullfile(sourceDir, 'examples'));

  tolRel = 1e-6;
  cases = struct( ...
    'name',      {'three layers', 'two layers, light fusion', 'one layer'}, ...
    'p',         {40, 30, 24}, ...
    'K',         {3, 2, 1}, ...
    'blockSize', {8, 6, 6}, ...
    'seed',      {3, 5, 11}, ...
    'lambda1',   {[], 30, []}, ...
    'lambda2',   {[], 8, 0});

  passed = 0;
  failed = 0;
  for c = 1:numel(cases)
    cs = cases(c);
    r = joint_estimation_demo(binaryDir, 'p', cs.p, 'K', cs.K, 'blockSize', cs.blockSize, ...
                              'seed', cs.seed, 'lambda1', cs.lambda1, 'lambda2', cs.lambda2, ...
                              'tolRel', tolRel, ...
                              'figure', false, 'quiet', true);
    where = sprintf('%s (p = %d, K = %d, seed %d)', cs.name, cs.p, cs.K, cs.seed);
    S = r.data.S;
    Zf = r.full.Z;
    Zs = r.screened.Z;
    scale = max(abs(Zf(:)));

    ok = r.full.converged && r.screened.converged;
    [passed, failed] = tally(ok, passed, failed, ...
      sprintf('%s: the solver stopped before converging (full %d, screened %d)', ...
              where, r.full.converged, r.screened.converged));

    % Without a split the comparison below would compare a problem with itself.
    ok = numel(r.blocks) > 1 && max(cellfun(@numel, r.blocks)) < cs.p;
    [passed, failed] = tally(ok, passed, failed, ...
      sprintf('%s: screening found %d block(s), expected a split', where, numel(r.blocks)));

    % Every pair joining two blocks is zero in the whole-problem solution.
    label = zeros(cs.p, 1);
    for b = 1:numel(r.blocks)
      label(r.blocks{b}) = b;
    end
    across = repmat(bsxfun(@ne, label, label.'), [1, 1, cs.K]);
    worst = max([0; abs(Zf(across))]);
    [passed, failed] = tally(worst <= tolRel * scale, passed, failed, ...
      sprintf('%s: whole-problem entry between blocks %.17g (largest entry %.17g)', ...
              where, worst, scale));

    gap = max(abs(Zs(:) - Zf(:)));
    [passed, failed] = tally(gap <= 10 * tolRel * scale, passed, failed, ...
      sprintf('%s: screened and whole solutions differ by %.17g (largest entry %.17g)', ...
              where, gap, scale));

    rel = abs(r.screened.objective - r.full.objective) / abs(r.full.objective);
    [passed, failed] = tally(rel <= 1e-9, passed, failed, ...
      sprintf('%s: objectives %.17g (screened) and %.17g (whole)', ...
              where, r.screened.objective, r.full.objective));

    % Every Theta iterate is positive definite, hence feasible: none may lie
    % below the final objective, and the final one lies below the start.
    h = r.full.history;
    F = r.full.objective;
    ok = F < r.startObjective && h(end) < h(1) && min(h) >= F - 1e-9 * abs(F) ...
         && F <= r.trueObjective;
    [passed, failed] = tally(ok, passed, failed, ...
      sprintf(['%s: objective start %.17g, first iterate %.17g, lowest iterate %.17g, ', ...
               'final %.17g, at the truth %.17g'], ...
              where, r.startObjective, h(1), min(h), F, r.trueObjective));

    % Optimality: Z is a fixed point of the proximal gradient step
    % Z -> prox_{t*penalty}(Z - t*gradient(Z)) for any step t > 0.
    t = 1 / max(r.nk);
    for variant = {'whole', 'screened'}
      if strcmp(variant{1}, 'whole'), Z = Zf; else Z = Zs; end
      residual = fixed_point_residual(Z, S, r.nk, r.lambda1, r.lambda2, t);
      [passed, failed] = tally(residual <= 10 * tolRel * scale, passed, failed, ...
        sprintf('%s: %s solution moves by %.17g under a proximal gradient step', ...
                where, variant{1}, residual));
    end
  end

  fprintf('%d passed, %d failed\n', passed, failed);
  if failed > 0
    exit(1);
  end
end

function residual = fixed_point_residual(Z, S, nk, lambda1, lambda2, t)
  p = size(Z, 1);
  K = size(Z, 3);
  Y = Z;
  for k = 1:K
    Zk = Z(:, :, k);
    G = nk(k) * (S(:, :, k) - inv(Zk));
    Y(:, :, k) = Zk - t * (G + G.') / 2;
  end
  [rows, cols] = find(triu(true(p), 1));
  P = layerprox(Y, Y, rows - 1, cols - 1, t * lambda1, t * lambda2, numel(rows));
  residual = max(abs(P(:) - Z(:)));
end

function [passed, failed] = tally(ok, passed, failed, message)
  if ok
    passed = passed + 1;
  else
    failed = failed + 1;
    fprintf('FAILED: %s\n', message);
  end
end
